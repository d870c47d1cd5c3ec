// CLogger: the process-wide logger behind LogMessage. It formats each line
// under its log lock and queues it for two workers of its own. The printer
// puts every line on the standard output and Trace lines also to the
// debugger; LogMessage returns once its line is printed, unless the printer
// has made no progress for kPrintStallMs (a pipe nobody reads, a debugger
// that does not answer): then nobody waits for it, and lines queue for it up
// to kPrintBacklog bytes; later ones are not printed. The writer (the
// logger's own CThreadTA worker), about every 20 ms, appends the lines
// meant for the log file to the day's file, Log\<base name> <yyyy-mm-dd>.log
// beside the executable, switching files when the local date changes and
// deleting files of more than keep days ago. A stuck printer never holds up
// the file. The logger is also the process's crash handler
// (CExceptionCatch). It is never destroyed while the process runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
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
// lock: it must not log, nor stop a worker.
typedef void (*LogCapture)(void* context, const char* line, size_t length);

class CLinePrinter;

class CLogger : public CExceptionCatch, public CThreadTA {
public:
    // The longest prefix and text of a line; CR LF follow.
    static const int kMaxLine = 1496;
    // How long the crash handler waits for its report to reach the file.
    static const DWORD kCrashWaitMs = 1000;
    // A printer without progress for this long counts as stuck.
    static const DWORD kPrintStallMs = 1000;
    // Bytes of lines that may wait for a stuck printer.
    static const size_t kPrintBacklog = 1 << 20;

    CLogger();
    ~CLogger() override;

    void LogV(int level, const char* format, va_list args);

    // Moves the lines queued for the file into out (appended in the order
    // they were logged) and empties the queue. The writer no longer owes
    // them to the file.
    void TakePendingLines(StringList& out);

    // Waits until every file line queued before the call has been handled
    // by the writer (written, or lost because the file could not be opened)
    // or taken away. False on time-out or when the writer does not run.
    bool WaitForWriter(DWORD timeoutMs);

    // The report, then a bounded wait for it to reach the file; ends the
    // process (EXCEPTION_EXECUTE_HANDLER).
    LONG HandleException(EXCEPTION_POINTERS* pointers) override;

    // Every line, whatever its level, is also given to capture; null stops.
    void SetCapture(LogCapture capture, void* context);

    // Test seams, set before the first line is logged. A null clock and an
    // empty folder restore the real ones.
    static void SetWriterClock(LogClock clock);
    // Replaces the executable's folder (directory form) as the parent of
    // the Log folder.
    static void SetWriterModuleDir(const std::string& dir);
    // Replaces kCrashWaitMs; 0 leaves the report to the writer's next pass.
    static void SetCrashWaitMs(DWORD ms);

    // Writer side, on the writer worker only.
    void WritePendingLines();
    int CheckLogDate();
    int OpenLogFile();
    void DeleteOldLogs();

    // Printer side, on the printer worker only.
    void PrintPendingLines();

    // For a thread about to kill a worker (CThreadTA::StopThread): holding
    // it keeps the worker from dying halfway through a line.
    CritSec& LogLock() { return logLock_; }

protected:
    void OnThreadExit() override;
    void OnIdle() override;

private:
    // A line for the printer; out is the standard output when it was logged.
    struct PrintLine {
        HANDLE out;
        bool debugger;
        DWORD ticket;
        std::string text;
    };
    DWORD QueuePrint(bool debugger, size_t length);
    void WaitPrinted(DWORD ticket);

    CFileStream logFile_;
    std::string baseName_;
    std::string currentDate_;  // "yyyy-mm-dd" of the open file; empty at first
    int fileOutputEnabled_;
    uint8_t keepDays_;
    StringList pendingLines_;
    // Pending lines, print lines, the line buffer and the formatting. Held
    // for short steps only (nothing is written under it), after the
    // manager's locks and before any worker's queue lock (CThreadTA.h).
    CritSec logLock_;
    StringList writerBatch_;

    // Lines for the printer in the log's order, with their byte count,
    // under the log lock; so are the last ticket given out and whether a
    // print command waits with the printer (at most one does).
    std::deque<PrintLine> printLines_;
    size_t printBytes_;
    DWORD printQueued_;
    bool printPosted_;
    // Ticket of the last line printed; tick of the printer's last step, or
    // of the first line queued while it had nothing to do.
    std::atomic<DWORD> printed_;
    std::atomic<DWORD> printMoved_;
    Handle printedEvent_;  // manual reset: set after each printed line

    // Line counts for WaitForWriter; the first two under the log lock.
    DWORD queuedCount_;
    DWORD takenCount_;
    DWORD batchEnd_;  // takenCount_ when the writer took its batch
    std::atomic<DWORD> writtenCount_;
    // Thread inside LogV holding the log lock, so the crash handler can see
    // a fault that abandoned a line half made.
    std::atomic<DWORD> formatter_;
    LogCapture capture_;
    void* captureContext_;
    // Last, so that it stops before the members it prints from go.
    std::unique_ptr<CLinePrinter> printer_;
};

// The logger, created with its workers on first use.
CLogger* GetLogger();
// The logger if one exists (waiting for one being created); never creates
// one.
CLogger* PeekLogger();
// The printed name of a level: empty for values without a name.
const char* LogLevelName(int level);
