#include "log/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Gbk.h"
#include "base/Unicode.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "log/Log.h"

namespace {

std::atomic<CLogger*> g_logger(nullptr);
CritSec g_loggerLock;

// Shared by all calls, used only under the log lock: the line as written,
// GBK bytes of prefix and text, CR LF and the terminating zero ...
char g_line[CLogger::kMaxLine + 3];
// ... and the text on its way there: as formatted (UTF-8), room enough for
// any text that fills the line, and as UTF-16. A character takes at most
// four UTF-8 bytes and at least one GBK byte.
const size_t kTextBytes = 4 * CLogger::kMaxLine;
char g_text[kTextBytes + 1];
wchar_t g_wide[kTextBytes + 1];
char g_gbk[2 * kTextBytes + 2];

const int LOG_NO_SINK = 7;  // standard output only

// An ordinary command that only wakes a worker: its OnIdle follows.
const int CMD_WAKE = 1;
// Room the standard output's queue starts with, so that its usual batches
// never allocate.
const size_t kPrintRoom = 64 * 1024;

std::atomic<LogClock> g_writerClock(nullptr);
CritSec g_writerDirLock;
std::string g_writerDir;
std::atomic<DWORD> g_crashWaitMs(CLogger::kCrashWaitMs);

HANDLE StdOut() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A windowed program normally has none.
    return out == INVALID_HANDLE_VALUE ? nullptr : out;
}

void WriteStdOut(const char* data, DWORD size) {
    HANDLE out = StdOut();
    if (!out)
        return;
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
        CountedLock lock(g_writerDirLock);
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

// The UTF-8 text's GBK bytes into out, at most room of them ('?' for a
// character GBK lacks), without allocating: this runs on the crash path
// too. Returns the bytes written; the last character may be cut.
size_t GbkInto(const char* text, size_t length, char* out, size_t room) {
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (!ascii) {
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), g_wide,
                                              static_cast<int>(kTextBytes));
        text = g_gbk;
        length = units <= 0 ? 0
                            : GbkFromUtf16Into(g_wide, static_cast<size_t>(units), g_gbk,
                                               sizeof(g_gbk));
    }
    const size_t n = length < room ? length : room;
    memcpy(out, text, n);
    return n;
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

// The printer: a worker whose every pass (about every 20 ms, or woken)
// prints what LogV queued for the standard output, and which prints the
// rest as it ends.
class CLogPrinter : public CThreadTA {
public:
    // Its waits are its queue, the log lock and its writes (see Logger.h):
    // a stop cancels the writes before anything else.
    explicit CLogPrinter(CLogger* logger) : logger_(logger) { SetCancelFirst(); }

protected:
    void OnIdle() override { logger_->PrintPendingLines(); }
    void OnThreadExit() override { logger_->PrintPendingLines(); }

private:
    CLogger* logger_;
};

void FlushAtExit() {
    if (CLogger* logger = g_logger.load())
        logger->Flush(CLogger::kExitWaitMs);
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
    CountedLock lock(g_loggerLock);
    logger = g_logger.load();
    if (!logger) {
        logger = new CLogger();
        g_logger.store(logger);
        atexit(&FlushAtExit);
    }
    return logger;
}

void CLogger::SetWriterClock(LogClock clock) {
    g_writerClock = clock;
}

void CLogger::SetWriterModuleDir(const std::string& dir) {
    CountedLock lock(g_writerDirLock);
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
      captureContext_(nullptr),
      printQueued_(0),
      printWoken_(false),
      printedCount_(0),
      printing_(false),
      printer_(new CLogPrinter(this)) {
    baseName_ = GetFileBaseName(GetModulePath());
    if (StdOut()) {
        printQueue_.reserve(kPrintRoom);
        printBatch_.reserve(kPrintRoom);
        printing_ = printer_->StartThread(TF_UNSUPERVISED | TF_NO_MANAGER | TF_QUIET_QUEUE);
    }
    StartThread(TF_UNSUPERVISED | TF_NO_MANAGER);
    InstallExceptionFilter();
}

CLogger::~CLogger() {
    RestoreExceptionFilter();
    {
        CountedLock lock(logLock_);
        fileOutputEnabled_ = 0;
    }
    StopThread(false, INFINITE);
    // A standard output nobody reads costs the time-out; then the stop
    // cancels the printer's blocked write and it ends by itself.
    printer_->StopThread(false, kExitWaitMs);
}

void CLogger::SetCapture(LogCapture capture, void* context) {
    CountedLock lock(logLock_);
    capture_ = capture;
    captureContext_ = context;
}

void CLogger::TakePendingLines(StringList& out) {
    CountedLock lock(logLock_);
    out.insert(out.end(), pendingLines_.begin(), pendingLines_.end());
    pendingLines_.clear();
    takenCount_ = queuedCount_;
}

void CLogger::LogV(int level, const char* format, va_list args) {
    bool wakePrinter = false;
    {
        CountedLock lock(logLock_);
        wakePrinter = FormatAndQueue(level, format, args);
    }
    // Outside the log lock: no thread waits for a queue lock while holding
    // it (the lock order in ThreadTA.h).
    if (wakePrinter)
        WakeWorkers(false, true);
}

bool CLogger::FormatAndQueue(int level, const char* format, va_list args) {
    const DWORD outer = formatter_.exchange(GetCurrentThreadId());

    SYSTEMTIME now;
    GetLocalTime(&now);
    int prefix = FormatInto(g_line, sizeof(g_line), "[%02d:%02d:%02d.%03d] [%s] [%d] ", now.wHour,
                            now.wMinute, now.wSecond, now.wMilliseconds, LogLevelName(level),
                            static_cast<int>(GetCurrentThreadId()));
    if (prefix < 0)
        prefix = 0;

    // The text, formatted in UTF-8, goes into the line as GBK, cut so that
    // prefix and text fill at most kMaxLine bytes.
    const size_t room = static_cast<size_t>(kMaxLine - prefix);
    size_t text = 0;
    if (format) {
        int n = FormatIntoV(g_text, sizeof(g_text), format, args);
        const size_t formatted = n < 0 ? strlen(g_text)
                                 : static_cast<size_t>(n) < kTextBytes ? static_cast<size_t>(n)
                                                                       : kTextBytes;
        text = GbkInto(g_text, formatted, g_line + prefix, room);
    }
    size_t length = static_cast<size_t>(prefix) + text;
    g_line[length++] = '\r';
    g_line[length++] = '\n';
    g_line[length] = '\0';

    // Only the queue's room limits the standard output; a full queue means
    // nobody reads it, and the line is not printed.
    bool wakePrinter = false;
    if (printing_ && StdOut() && printQueue_.size() + length <= kPrintCap) {
        printQueue_.append(g_line, length);
        ++printQueued_;
        if (!printWoken_ && printQueue_.size() >= kPrintCap / 2) {
            printWoken_ = true;
            wakePrinter = true;
        }
    }
    if (capture_)
        capture_(captureContext_, g_line, length);

    if (level == LOG_TRACE) {
        g_wide[Utf16FromGbkInto(g_line, length, g_wide, kTextBytes)] = L'\0';
        OutputDebugStringW(g_wide);
    } else if (level == LOG_DEBUG || level == LOG_NO_SINK) {
        // standard output only
    } else if (fileOutputEnabled_) {
        pendingLines_.emplace_back(g_line, length);
        ++queuedCount_;
    }
    formatter_ = outer;
    return wakePrinter;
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
        CountedLock lock(logLock_);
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

void CLogger::PrintPendingLines() {
    DWORD end = 0;
    {
        CountedLock lock(logLock_);
        printWoken_ = false;
        if (printQueue_.empty())
            return;
        printBatch_.swap(printQueue_);
        end = printQueued_;
    }
    WriteStdOut(printBatch_.data(), static_cast<DWORD>(printBatch_.size()));
    printBatch_.clear();
    printedCount_ = end;
}

bool CLogger::WriterCaughtUp(DWORD target) {
    const DWORD written = writtenCount_;
    const bool taken = static_cast<LONG>(takenCount_ - target) >= 0;
    const bool idle = written == batchEnd_ || static_cast<LONG>(written - target) >= 0;
    return taken && idle;
}

bool CLogger::PrinterCaughtUp(DWORD target) const {
    return static_cast<LONG>(printedCount_ - target) >= 0;
}

void CLogger::WakeWorkers(bool writer, bool printer) {
    if (writer)
        PostCommand(CMD_WAKE, 0, 0, 0);
    if (printer)
        printer_->PostCommand(CMD_WAKE, 0, 0, 0);
}

bool CLogger::WaitForWriter(DWORD timeoutMs) {
    DWORD target = 0;
    {
        CountedLock lock(logLock_);
        target = queuedCount_;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        {
            CountedLock lock(logLock_);
            if (WriterCaughtUp(target))
                return true;
        }
        if (GetThreadState() != TS_RUNNING || GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(1);
    }
}

bool CLogger::WaitForPrinter(DWORD timeoutMs) {
    DWORD target = 0;
    {
        CountedLock lock(logLock_);
        target = printQueued_;
    }
    if (PrinterCaughtUp(target))
        return true;
    WakeWorkers(false, true);
    const DWORD start = GetTickCount();
    while (!PrinterCaughtUp(target)) {
        if (printer_->GetThreadState() != TS_RUNNING || GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(1);
    }
    return true;
}

bool CLogger::Flush(DWORD timeoutMs) {
    DWORD fileTarget = 0;
    DWORD printTarget = 0;
    bool fileDone = false;
    {
        CountedLock lock(logLock_);
        fileTarget = queuedCount_;
        printTarget = printQueued_;
        fileDone = WriterCaughtUp(fileTarget);
    }
    bool printDone = PrinterCaughtUp(printTarget);
    WakeWorkers(!fileDone, !printDone);
    const DWORD start = GetTickCount();
    for (;;) {
        if (!fileDone) {
            CountedLock lock(logLock_);
            fileDone = WriterCaughtUp(fileTarget);
        }
        printDone = printDone || PrinterCaughtUp(printTarget);
        if (fileDone && printDone)
            return true;
        // A worker that does not run will not catch up; the other may.
        const bool fileStuck = !fileDone && GetThreadState() != TS_RUNNING;
        const bool printStuck = !printDone && printer_->GetThreadState() != TS_RUNNING;
        if ((fileStuck || fileDone) && (printStuck || printDone))
            return false;
        if (GetTickCount() - start >= timeoutMs)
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
    const std::string cutoffName = LowerAscii(baseName_ + " " + LocalDateText(cutoff));
    const std::string base = LowerAscii(baseName_);
    for (const std::string& path : files) {
        const std::string name = LowerAscii(GetFileBaseName(path));
        // "<base> <more> yyyy-mm-dd" is the daily log of another program
        // whose name merely starts like ours (launcher (2).exe): not ours
        // to delete, even though it sorts before the cut-off.
        if (name.size() > base.size() + 11 && EndsWithDate(name))
            continue;
        // Byte order: the date, year first in fixed widths, decides among
        // the program's own files.
        if (name.compare(cutoffName) < 0)
            DeleteFileW(FilePathW(path).c_str());
    }
}

LONG CLogger::HandleException(EXCEPTION_POINTERS* pointers) {
    const DWORD self = GetCurrentThreadId();
    // A fault inside LogV on this thread left the log lock held by a frame
    // that will never return.
    const bool abandonedLine = formatter_ == self;

    ReportException(pointers);

    // The process ends when this returns, so the report must be in the file
    // and printed by then: the writer and the printer are given a bounded
    // time together (the file lines are written here when the faulting
    // thread is the writer). A worker that cannot go on costs at most the
    // wait, never a hang.
    const DWORD waitMs = g_crashWaitMs;
    if (self == GetThreadId()) {
        WritePendingLines();
        if (waitMs)
            WaitForPrinter(waitMs);
    } else {
        if (abandonedLine) {
            formatter_ = 0;
            logLock_.Leave();
        }
        if (waitMs) {
            if (self == printer_->GetThreadId())
                WaitForWriter(waitMs);
            else
                Flush(waitMs);
        }
    }
    // Ends the process with the exception code, without the system's
    // crash dialog: the dump and the report are all the user gets.
    return EXCEPTION_EXECUTE_HANDLER;
}
