#include "log/Logger.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "log/Log.h"

namespace {

std::atomic<CLogger*> g_logger(nullptr);
CritSec g_loggerLock;

// Shared by all calls, used only under the log lock: prefix and text,
// CR LF and the terminating zero.
char g_line[CLogger::kMaxLine + 3];

const int LOG_NO_SINK = 7;  // standard output only

void WriteStdOut(const char* data, DWORD size) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE)
        return;  // a windowed program normally has none
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, size, &written, nullptr) || written == 0)
            return;
        data += written;
        size -= written;
    }
}

}  // namespace

const char* LogLevelName(int level) {
    static const char* const kNames[] = {"Info",  "Warning",   "Error", "Debug",
                                         "Trace", "Exception", "Dump"};
    if (level < 0 || level >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        return "";
    return kNames[level];
}

CLogger* GetLogger() {
    CLogger* logger = g_logger.load();
    if (logger)
        return logger;
    Lock lock(g_loggerLock);
    logger = g_logger.load();
    if (!logger) {
        logger = new CLogger();
        g_logger.store(logger);
    }
    return logger;
}

CLogger::CLogger() : fileOutputEnabled_(1) {
    StartThread(TF_UNSUPERVISED | TF_NO_MANAGER);
}

CLogger::~CLogger() {
    {
        Lock lock(logLock_);
        fileOutputEnabled_ = 0;
    }
    StopThread(false, INFINITE);
}

void CLogger::TakePendingLines(StringList& out) {
    Lock lock(logLock_);
    out.insert(out.end(), pendingLines_.begin(), pendingLines_.end());
    pendingLines_.clear();
}

void CLogger::LogV(int level, const char* format, va_list args) {
    Lock lock(logLock_);

    SYSTEMTIME now;
    GetLocalTime(&now);
    int prefix = snprintf(g_line, sizeof(g_line), "[%02d:%02d:%02d.%03d] [%s] [%d] ", now.wHour,
                          now.wMinute, now.wSecond, now.wMilliseconds, LogLevelName(level),
                          static_cast<int>(GetCurrentThreadId()));
    if (prefix < 0)
        prefix = 0;

    // The text is cut so that prefix and text fill at most kMaxLine bytes.
    const size_t room = static_cast<size_t>(kMaxLine - prefix);
    size_t text = 0;
    if (format) {
        char* at = g_line + prefix;
        int n = vsnprintf(at, room + 1, format, args);
        at[room] = '\0';
        text = n < 0 ? strlen(at) : (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    size_t length = static_cast<size_t>(prefix) + text;
    g_line[length++] = '\r';
    g_line[length++] = '\n';
    g_line[length] = '\0';

    WriteStdOut(g_line, static_cast<DWORD>(length));

    if (level == LOG_TRACE) {
        OutputDebugStringA(g_line);
    } else if (level == LOG_DEBUG || level == LOG_NO_SINK) {
        // standard output only
    } else if (fileOutputEnabled_) {
        pendingLines_.emplace_back(g_line, length);
    }
}
