// The logging call. Any thread may call it; the first call creates the
// process-wide logger. Each line reads
//   [hh:mm:ss.mmm] [Level] [thread id] text CR LF
// and goes to the standard output; Trace lines also to the debugger, and all
// levels but Debug, Trace and 7 to the day's log file. The logger's workers
// print and write the lines shortly after the call returns (Logger.h).
#pragma once

enum LogLevel {
    LOG_INFO = 0,
    LOG_WARNING = 1,
    LOG_ERROR = 2,
    LOG_DEBUG = 3,
    LOG_TRACE = 4,
    LOG_EXCEPTION = 5,
    LOG_DUMP = 6,
};

void LogMessage(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 2, 3)))
#endif
    ;

// For a process about to end without returning from main: gives the logger
// up to timeoutMs to put every line logged so far into the file and on the
// standard output. True when it did.
bool LogFlush(unsigned long timeoutMs);
