#include "log/Logger.h"

#include <mbstring.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "log/Log.h"

namespace {

std::atomic<CLogger*> g_logger(nullptr);
CritSec g_loggerLock;

// Shared by all calls, used only under the log lock: prefix and text,
// CR LF and the terminating zero.
char g_line[CLogger::kMaxLine + 3];

const int LOG_NO_SINK = 7;  // standard output only

std::atomic<LogClock> g_writerClock(nullptr);
CritSec g_writerDirLock;
std::string g_writerDir;
std::atomic<DWORD> g_crashWaitMs(CLogger::kCrashWaitMs);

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

__time64_t WriterNow() {
    LogClock clock = g_writerClock.load();
    return clock ? clock() : _time64(nullptr);
}

std::string WriterModuleDir() {
    {
        Lock lock(g_writerDirLock);
        if (!g_writerDir.empty())
            return g_writerDir;
    }
    return GetModuleDir();
}

// "yyyy-mm-dd" of the local date at time; zeros when it cannot be converted.
std::string LocalDateText(__time64_t time) {
    int year = 0, month = 0, day = 0;
    if (const struct tm* local = _localtime64(&time)) {
        year = local->tm_year + 1900;
        month = local->tm_mon + 1;
        day = local->tm_mday;
    }
    return Format("%04d-%02d-%02d", year, month, day);
}

std::string LowerMb(const std::string& text) {
    std::vector<unsigned char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    _mbslwr(buffer.data());
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// True for " dddd-dd-dd" at the end of name.
bool EndsWithDate(const std::string& name) {
    const char* shape = " dddd-dd-dd";
    const size_t n = strlen(shape);
    if (name.size() < n)
        return false;
    const char* tail = name.c_str() + name.size() - n;
    for (size_t i = 0; i < n; ++i) {
        bool digit = tail[i] >= '0' && tail[i] <= '9';
        if (shape[i] == 'd' ? !digit : tail[i] != shape[i])
            return false;
    }
    return true;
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

void CLogger::SetWriterClock(LogClock clock) {
    g_writerClock = clock;
}

void CLogger::SetWriterModuleDir(const std::string& dir) {
    Lock lock(g_writerDirLock);
    g_writerDir = dir;
}

void CLogger::SetCrashWaitMs(DWORD ms) {
    g_crashWaitMs = ms;
}

CLogger::CLogger()
    : fileOutputEnabled_(1),
      keepDays_(3),
      queuedCount_(0),
      takenCount_(0),
      batchEnd_(0),
      writtenCount_(0),
      formatter_(0),
      capture_(nullptr),
      captureContext_(nullptr) {
    baseName_ = GetFileBaseName(GetModulePath());
    StartThread(TF_UNSUPERVISED | TF_NO_MANAGER);
    InstallExceptionFilter();
}

CLogger::~CLogger() {
    RestoreExceptionFilter();
    {
        Lock lock(logLock_);
        fileOutputEnabled_ = 0;
    }
    StopThread(false, INFINITE);
}

void CLogger::SetCapture(LogCapture capture, void* context) {
    Lock lock(logLock_);
    capture_ = capture;
    captureContext_ = context;
}

void CLogger::TakePendingLines(StringList& out) {
    Lock lock(logLock_);
    out.insert(out.end(), pendingLines_.begin(), pendingLines_.end());
    pendingLines_.clear();
    takenCount_ = queuedCount_;
}

void CLogger::LogV(int level, const char* format, va_list args) {
    Lock lock(logLock_);
    const DWORD outer = formatter_.exchange(GetCurrentThreadId());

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
    if (capture_)
        capture_(captureContext_, g_line, length);

    if (level == LOG_TRACE) {
        OutputDebugStringA(g_line);
    } else if (level == LOG_DEBUG || level == LOG_NO_SINK) {
        // standard output only
    } else if (fileOutputEnabled_) {
        pendingLines_.emplace_back(g_line, length);
        ++queuedCount_;
    }
    formatter_ = outer;
}

void CLogger::OnIdle() {
    WritePendingLines();
}

void CLogger::OnThreadExit() {
    logFile_.Close(false);
}

void CLogger::WritePendingLines() {
    DWORD end = 0;
    {
        Lock lock(logLock_);
        if (pendingLines_.empty())
            return;
        // Lines left over from an interrupted earlier pass are dropped.
        writerBatch_.clear();
        TakePendingLines(writerBatch_);
        end = takenCount_;
        batchEnd_ = end;
    }
    for (const std::string& line : writerBatch_) {
        CheckLogDate();
        if (!logFile_.IsOpen())
            break;  // the rest of the batch is lost; the next one tries again
        logFile_.Write(line.data(), static_cast<unsigned int>(line.size()));
    }
    writerBatch_.clear();
    writtenCount_ = end;
}

bool CLogger::WaitForWriter(DWORD timeoutMs) {
    DWORD target = 0;
    {
        Lock lock(logLock_);
        target = queuedCount_;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        {
            Lock lock(logLock_);
            const DWORD written = writtenCount_;
            const bool taken = static_cast<LONG>(takenCount_ - target) >= 0;
            const bool idle = written == batchEnd_ || static_cast<LONG>(written - target) >= 0;
            if (taken && idle)
                return true;
        }
        if (GetThreadState() != TS_RUNNING || GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(1);
    }
}

int CLogger::CheckLogDate() {
    std::string today = LocalDateText(WriterNow());
    if (today == currentDate_) {
        OpenLogFile();
        return 0;
    }
    currentDate_ = today;
    logFile_.Close(false);
    DeleteOldLogs();
    OpenLogFile();
    return 1;
}

int CLogger::OpenLogFile() {
    if (logFile_.IsOpen())
        return 1;
    const std::string path = Format("%sLog\\%s %s.log", WriterModuleDir().c_str(), baseName_.c_str(),
                                    currentDate_.c_str());
    CreateDirectories(GetFileDir(path));
    // Opened or created in one step: a file of the day that appears in
    // between (another instance) is extended, never truncated.
    const unsigned int flags = FS_CREATE | FS_NO_TRUNCATE | FS_WRITE | FS_SHARE_DENY_WRITE;
    if (!logFile_.Open(path, flags))
        return 0;
    logFile_.SeekToEnd();
    return 1;
}

void CLogger::DeleteOldLogs() {
    StringList files;
    FindFiles(WriterModuleDir() + "Log", baseName_ + " *.log", false, files);
    if (files.empty())
        return;

    __time64_t cutoff = WriterNow() - static_cast<__time64_t>(keepDays_) * 86400;
    const std::string cutoffName = LowerMb(baseName_ + " " + LocalDateText(cutoff));
    const std::string base = LowerMb(baseName_);
    for (const std::string& path : files) {
        const std::string name = LowerMb(GetFileBaseName(path));
        // "<base> <more> yyyy-mm-dd" is the daily log of another program
        // whose name merely starts like ours (launcher (2).exe): not ours
        // to delete, even though it sorts before the cut-off.
        if (name.size() > base.size() + 11 && EndsWithDate(name))
            continue;
        if (_mbscmp(reinterpret_cast<const unsigned char*>(name.c_str()),
                    reinterpret_cast<const unsigned char*>(cutoffName.c_str())) < 0)
            DeleteFileA(path.c_str());
    }
}

LONG CLogger::HandleException(EXCEPTION_POINTERS* pointers) {
    const DWORD self = GetCurrentThreadId();
    // A fault inside LogV on this thread left the log lock held by a frame
    // that will never return.
    const bool abandonedLine = formatter_ == self;

    ReportException(pointers);

    // The process ends when this returns, so the report must be in the file
    // by then: the writer is given a bounded time to write it (or it is
    // written here when the faulting thread is the writer). A writer that
    // cannot write costs at most the wait, never a hang.
    if (self == GetThreadId()) {
        WritePendingLines();
    } else {
        if (abandonedLine) {
            formatter_ = 0;
            logLock_.Leave();
        }
        const DWORD waitMs = g_crashWaitMs;
        if (waitMs)
            WaitForWriter(waitMs);
    }
    // Ends the process with the exception code, without the system's
    // crash dialog: the dump and the report are all the user gets.
    return EXCEPTION_EXECUTE_HANDLER;
}
