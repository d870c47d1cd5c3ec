// CLogger: the process-wide logger behind LogMessage. It formats each line
// under its log lock, hands Trace lines to the debugger and queues the line
// for the standard output and, by its level, for the log file. Two workers
// take the queued lines away and write them outside the lock, so neither
// sink can hold up a logging thread or the other sink:
// - the writer, the logger's own worker: about every 20 ms it appends the
//   file lines to the day's file, Log\<base name> <yyyy-mm-dd>.log beside the
//   executable, switching files when the local date changes and deleting
//   files of more than keep days ago;
// - the printer: about every 20 ms, or as soon as half of kPrintCap waits,
//   it prints the waiting lines in one write to whatever the standard output
//   is then. A line that would take the waiting bytes past kPrintCap (nobody
//   reads the output) is not printed; the file still gets it. The printer
//   waits for three things: its queue; the log lock, which a logging thread
//   holds while it formats and queues one line (and calls the capture);
//   and that write, made outside the lock. It holds no lock of the logging
//   while it waits for any of them. A stop past its time-out first cancels
//   the write for CThreadTA::kGraceMs (CThreadTA::SetCancelFirst), so that a
//   printer held up by an output nobody reads ends by itself; one still
//   waiting then (a write that cannot be cancelled, a log lock kept by a
//   thread that never lets it go) is parked or terminated, as any worker.
// It is also the process's crash handler (CExceptionCatch), and its report
// allocates nothing, so that a process whose heap is corrupt or held by
// another thread still gets it:
// - each sink's queue is a byte string that keeps its room (at least
//   kQueueRoom, reserved when the logger starts), and a worker's pass swaps
//   its queue for its emptied batch and writes the batch in one call: while
//   the day's file stays open and its date the same, neither worker's pass
//   allocates either (they wake by CThreadTA::Wake, which queues nothing);
// - from the start of a report on, no line grows a queue, the report's nor
//   another thread's: one that does not fit the room left is lost to that
//   sink;
// - the report holds the log lock while it is made, so that its lines stay
//   together, but while the dump is written (CExceptionCatch's bounded
//   wait, once the dump's file is made): the workers write the lines before
//   it meanwhile. It waits for the lock kCrashWaitMs at most, each time: a
//   thread may hold it while it waits for a heap that is never let go.
//   Without the lock the report, or its rest, goes to the standard output
//   alone, a write a line, formatted in buffers of its own, and does not
//   reach the file;
// - then a bounded wait for the workers (kCrashWaitMs).
// A file that is not open yet (nothing written so far) or a new day still
// needs the heap to open the file: then the writer cannot catch up, which
// costs the wait and the report's file lines.
// The logger is never destroyed while the process runs. When the process
// returns from main, both workers get up to kExitWaitMs to catch up.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "crash/ExceptionCatch.h"
#include "io/FileStream.h"
#include "thread/ThreadTA.h"

// The writer's calendar clock: seconds since 1970 like _time64.
typedef __time64_t (*LogClock)();
// Receives a copy of every formatted line, CR LF included, under the log
// lock: it must not log, nor post to or stop a worker.
typedef void (*LogCapture)(void* context, const char* line, size_t length);

class CLogger : public CExceptionCatch, public CThreadTA {
public:
    // The longest prefix and text of a line; CR LF follow.
    static const int kMaxLine = 1496;
    // How long the crash handler waits for the log lock, and then for its
    // report to reach the file and the standard output.
    static const DWORD kCrashWaitMs = 1000;
    // How long the end of the process waits for the same.
    static const DWORD kExitWaitMs = 1000;
    // The most bytes waiting for the standard output.
    static const size_t kPrintCap = 1 << 20;
    // The room each queue and batch keeps from the start: what a report can
    // count on, and enough that usual batches never allocate.
    static const size_t kQueueRoom = 64 * 1024;

    CLogger();
    ~CLogger() override;

    void LogV(int level, const char* format, va_list args);

    // Moves the lines queued for the file into out (their bytes appended in
    // the order they were logged, each line ending in CR LF) and empties the
    // queue. The writer no longer owes them to the file.
    void TakePendingLines(std::string& out);

    // Waits until every file line queued before the call has been handled
    // by the writer (written, or lost because the file could not be opened)
    // or taken away. False on time-out or when the writer does not run.
    bool WaitForWriter(DWORD timeoutMs);
    // Waits until every line queued for the standard output before the call
    // has been printed (or lost to a failed write). False on time-out or
    // when the printer does not run while lines wait.
    bool WaitForPrinter(DWORD timeoutMs);
    // Both of the above within one time-out, each worker woken first rather
    // than waited for until its next pass. True when both caught up.
    bool Flush(DWORD timeoutMs);

    // The report, allocating nothing, then a bounded wait for it to reach
    // the file and the standard output (see the top of this file); ends the
    // process (EXCEPTION_EXECUTE_HANDLER).
    LONG HandleException(EXCEPTION_POINTERS* pointers) override;
    // Lets go of the log lock while the report waits for the dump.
    void OnDumpWait(bool waiting) override;

    // The printer's thread id; 0 while it does not run.
    DWORD GetPrinterThreadId() const { return printer_->GetThreadId(); }

    // Every line, whatever its level, is also given to capture; null stops.
    void SetCapture(LogCapture capture, void* context);

    // Test seams, set before the first line is logged. A null clock and an
    // empty folder restore the real ones.
    static void SetWriterClock(LogClock clock);
    // Replaces the executable's folder (directory form) as the parent of
    // the Log folder.
    static void SetWriterModuleDir(const std::string& dir);
    // Replaces kCrashWaitMs; 0 leaves the report to the workers' next
    // passes.
    static void SetCrashWaitMs(DWORD ms);

    // Writer side, on the writer worker only.
    void WritePendingLines();
    int CheckLogDate();
    int OpenLogFile();
    void DeleteOldLogs();

    // Printer side, on the printer worker only.
    void PrintPendingLines();

protected:
    void OnThreadExit() override;
    void OnIdle() override;

private:
    // Formats the line into the shared buffer and queues it; true when the
    // printer is to be woken. Under the log lock.
    bool FormatAndQueue(int level, const char* format, va_list args);
    // A line of a report that could not have the log lock: formatted in the
    // report's own buffer and written to the standard output at once.
    void PrintReportLine(int level, const char* format, va_list args);
    bool WriterCaughtUp(DWORD target);  // under the log lock
    bool PrinterCaughtUp(DWORD target) const;
    void WakeWorkers(bool writer, bool printer);

    CFileStream logFile_;
    std::string baseName_;
    char currentDate_[11];  // "yyyy-mm-dd" of the open file; empty at first
    int fileOutputEnabled_;
    uint8_t keepDays_;
    // The file's queued lines, CR LF after each, and the writer's batch,
    // which it exchanges for the queue (under the log lock), keeping both
    // strings' room, and writes outside the lock.
    std::string fileQueue_;
    CritSec logLock_;  // queued lines, the line buffer and the formatting
    std::string fileBatch_;

    // Six line counters let a waiter tell when the lines queued before it
    // asked have reached their sink. Each counts from 0 at construction and
    // wraps at 2^32; "a <= b" below means (LONG)(b - a) >= 0, which holds
    // while fewer than 2^31 lines lie between them, and is how the waits
    // compare them.
    // File lines:
    //   queuedCount_   lines appended to fileQueue_.           log lock
    //   takenCount_    queuedCount_ when fileQueue_ was         log lock
    //                  last emptied (by the writer or by
    //                  TakePendingLines)
    //   batchEnd_      takenCount_ when the writer took its     log lock
    //                  latest batch
    //   writtenCount_  batchEnd_ once the writer has handled    atomic; the
    //                  that batch (written, or lost to a file   writer alone
    //                  that would not open)                     stores it
    //   writtenCount_ <= batchEnd_ <= takenCount_ <= queuedCount_, and
    //   queuedCount_ - takenCount_ == the lines in fileQueue_. The writer
    //   is idle exactly when writtenCount_ == batchEnd_.
    // Standard output:
    //   printQueued_   lines appended to printQueue_.           log lock
    //   printedCount_  printQueued_ when the printer took its   atomic; the
    //                  latest batch, once that batch is         printer alone
    //                  printed (or lost to a failed write)      stores it
    //   printedCount_ <= printQueued_.
    DWORD queuedCount_;
    DWORD takenCount_;
    DWORD batchEnd_;
    std::atomic<DWORD> writtenCount_;
    // Thread inside LogV holding the log lock, so the crash handler can see
    // a fault that abandoned a line half made.
    std::atomic<DWORD> formatter_;
    // Set once a report begins, never cleared: no line grows a queue.
    std::atomic<bool> reporting_;
    // The thread whose report goes to the standard output alone, for want
    // of the log lock; 0 for none.
    std::atomic<DWORD> directReporter_;
    LogCapture capture_;
    void* captureContext_;

    // The printer's side. It exchanges printQueue_ (under the log lock) for
    // its emptied printBatch_, keeping both strings' room, and prints the
    // batch outside the lock.
    std::string printQueue_;
    std::string printBatch_;
    DWORD printQueued_;  // see the counters above
    bool printWoken_;    // a wake-up is posted for printQueue_, under the log lock
    std::atomic<DWORD> printedCount_;
    bool printing_;  // the printer runs; set once, before the first line
    std::unique_ptr<CThreadTA> printer_;
};

// The logger, created with its workers on first use.
CLogger* GetLogger();
// The printed name of a level: empty for values without a name.
const char* LogLevelName(int level);
