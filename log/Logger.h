// CLogger: the process-wide logger behind LogMessage. It formats each line
// under its log lock, prints it to the standard output, hands Trace lines to
// the debugger and queues the lines meant for the log file. Its worker is the
// writer: about every 20 ms it appends the queued lines to the day's file,
// Log\<base name> <yyyy-mm-dd>.log beside the executable, switching files
// when the local date changes and deleting files of more than keep days ago.
// It is also the process's crash handler (CExceptionCatch).
// The logger is never destroyed while the process runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "crash/ExceptionCatch.h"
#include "io/FileStream.h"
#include "thread/ThreadTA.h"

// The writer's calendar clock: seconds since 1970 like _time64.
typedef __time64_t (*LogClock)();
// Receives a copy of every formatted line, CR LF included, under the log
// lock: it must not log.
typedef void (*LogCapture)(void* context, const char* line, size_t length);

class CLogger : public CExceptionCatch, public CThreadTA {
public:
    // The longest prefix and text of a line; CR LF follow.
    static const int kMaxLine = 1496;
    // How long the crash handler waits for its report to reach the file.
    static const DWORD kCrashWaitMs = 1000;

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

protected:
    void OnThreadExit() override;
    void OnIdle() override;

private:
    CFileStream logFile_;
    std::string baseName_;
    std::string currentDate_;  // "yyyy-mm-dd" of the open file; empty at first
    int fileOutputEnabled_;
    uint8_t keepDays_;
    StringList pendingLines_;
    CritSec logLock_;  // pending lines, the line buffer and the formatting
    StringList writerBatch_;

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
};

// The logger, created with its worker on first use.
CLogger* GetLogger();
// The printed name of a level: empty for values without a name.
const char* LogLevelName(int level);
