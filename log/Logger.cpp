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

// A line on its way, in fixed buffers: the line as written (GBK bytes of
// prefix and text, CR LF and the terminating zero), and its text as
// formatted (UTF-8, room enough for any text that fills the line) and as
// UTF-16. A character takes at most four UTF-8 bytes and at least one GBK
// byte.
const size_t kTextBytes = 4 * CLogger::kMaxLine;
struct LineBuffers {
    char line[CLogger::kMaxLine + 3];
    char text[kTextBytes + 1];
    wchar_t wide[kTextBytes + 1];
    char gbk[2 * kTextBytes + 2];
};
// Shared by all calls, used only under the log lock ...
LineBuffers g_lineBuffers;
// ... and the report's, for a report without the log lock (one at a time:
// the exception filter lets one report run).
LineBuffers g_reportBuffers;

const int LOG_NO_SINK = 7;  // standard output only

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

// "yyyy-mm-dd" of the local date at time into date, without allocating;
// zeros when it cannot be converted.
void LocalDateInto(__time64_t time, char (&date)[11]) {
    int year = 0, month = 0, day = 0;
    if (const struct tm* local = _localtime64(&time)) {
        year = local->tm_year + 1900;
        month = local->tm_mon + 1;
        day = local->tm_mday;
    }
    FormatInto(date, sizeof(date), "%04d-%02d-%02d", year, month, day);
}

// The UTF-8 text's GBK bytes into out, at most room of them ('?' for a
// character GBK lacks), through b's buffers, without allocating: this runs
// on the crash path too. Returns the bytes written; the last character may
// be cut.
size_t GbkInto(LineBuffers& b, const char* text, size_t length, char* out, size_t room) {
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (!ascii) {
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), b.wide,
                                              static_cast<int>(kTextBytes));
        text = b.gbk;
        length = units <= 0 ? 0
                            : GbkFromUtf16Into(b.wide, static_cast<size_t>(units), b.gbk,
                                               sizeof(b.gbk));
    }
    const size_t n = length < room ? length : room;
    memcpy(out, text, n);
    return n;
}

// Formats one line into b.line (see Log.h); returns its length, CR LF
// included.
size_t FormatLine(LineBuffers& b, int level, const char* format, va_list args) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    int prefix = FormatInto(b.line, sizeof(b.line), "[%02d:%02d:%02d.%03d] [%s] [%d] ", now.wHour,
                            now.wMinute, now.wSecond, now.wMilliseconds, LogLevelName(level),
                            static_cast<int>(GetCurrentThreadId()));
    if (prefix < 0)
        prefix = 0;

    // The text, formatted in UTF-8, goes into the line as GBK, cut so that
    // prefix and text fill at most kMaxLine bytes.
    const size_t room = static_cast<size_t>(CLogger::kMaxLine - prefix);
    size_t text = 0;
    if (format) {
        int n = FormatIntoV(b.text, sizeof(b.text), format, args);
        const size_t formatted = n < 0 ? strlen(b.text)
                                 : static_cast<size_t>(n) < kTextBytes ? static_cast<size_t>(n)
                                                                       : kTextBytes;
        text = GbkInto(b, b.text, formatted, b.line + prefix, room);
    }
    size_t length = static_cast<size_t>(prefix) + text;
    b.line[length++] = '\r';
    b.line[length++] = '\n';
    b.line[length] = '\0';
    return length;
}

// True when text can take length more bytes without a new allocation.
bool HasRoom(const std::string& text, size_t length) {
    return text.capacity() - text.size() >= length;
}

// Waits up to timeoutMs for lock; true once this thread holds it.
bool EnterWithin(CritSec& lock, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!lock.TryEnter()) {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(1);
    }
    return true;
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
      reporting_(false),
      directReporter_(0),
      capture_(nullptr),
      captureContext_(nullptr),
      printQueued_(0),
      printWoken_(false),
      printedCount_(0),
      printing_(false),
      printer_(new CLogPrinter(this)) {
    currentDate_[0] = '\0';
    baseName_ = GetFileBaseName(GetModulePath());
    fileQueue_.reserve(kQueueRoom);
    fileBatch_.reserve(kQueueRoom);
    // The system may read a code page's table on its first use: a report
    // must find it read.
    wchar_t gbkCharacter = 0x4E2D;
    char gbkBytes[4];
    GbkFromUtf16Into(&gbkCharacter, 1, gbkBytes, sizeof(gbkBytes));
    if (StdOut()) {
        printQueue_.reserve(kQueueRoom);
        printBatch_.reserve(kQueueRoom);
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

void CLogger::TakePendingLines(std::string& out) {
    CountedLock lock(logLock_);
    out += fileQueue_;
    fileQueue_.clear();
    takenCount_ = queuedCount_;
}

void CLogger::LogV(int level, const char* format, va_list args) {
    if (directReporter_ == GetCurrentThreadId()) {
        PrintReportLine(level, format, args);
        return;
    }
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
    const size_t length = FormatLine(g_lineBuffers, level, format, args);
    const char* line = g_lineBuffers.line;
    // While a report is made, a line takes only the room its queue has.
    const bool grow = !reporting_;

    // Only the queue's room limits the standard output; a full queue means
    // nobody reads it, and the line is not printed.
    bool wakePrinter = false;
    if (printing_ && StdOut() && printQueue_.size() + length <= kPrintCap &&
        (grow || HasRoom(printQueue_, length))) {
        printQueue_.append(line, length);
        ++printQueued_;
        if (!printWoken_ && printQueue_.size() >= kPrintCap / 2) {
            printWoken_ = true;
            wakePrinter = true;
        }
    }
    if (capture_)
        capture_(captureContext_, line, length);

    if (level == LOG_TRACE) {
        wchar_t* wide = g_lineBuffers.wide;
        wide[Utf16FromGbkInto(line, length, wide, kTextBytes)] = L'\0';
        OutputDebugStringW(wide);
    } else if (level == LOG_DEBUG || level == LOG_NO_SINK) {
        // standard output only
    } else if (fileOutputEnabled_ && (grow || HasRoom(fileQueue_, length))) {
        fileQueue_.append(line, length);
        ++queuedCount_;
    }
    formatter_ = outer;
    return wakePrinter;
}

void CLogger::PrintReportLine(int level, const char* format, va_list args) {
    const size_t length = FormatLine(g_reportBuffers, level, format, args);
    WriteStdOut(g_reportBuffers.line, static_cast<DWORD>(length));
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
        if (fileQueue_.empty())
            return;
        // Lines left over from an interrupted earlier pass are dropped.
        fileBatch_.clear();
        fileBatch_.swap(fileQueue_);
        takenCount_ = queuedCount_;
        end = takenCount_;
        batchEnd_ = end;
    }
    // The batch goes whole into the file of the day it is written on; a
    // file that will not open loses it, and the next batch tries again.
    CheckLogDate();
    if (logFile_.IsOpen())
        logFile_.Write(fileBatch_.data(), static_cast<unsigned int>(fileBatch_.size()));
    fileBatch_.clear();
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
        Wake();
    if (printer)
        printer_->Wake();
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
    char today[sizeof(currentDate_)];
    LocalDateInto(WriterNow(), today);
    if (strcmp(today, currentDate_) == 0) {
        OpenLogFile();
        return 0;
    }
    memcpy(currentDate_, today, sizeof(currentDate_));
    logFile_.Close(false);
    DeleteOldLogs();
    OpenLogFile();
    return 1;
}

int CLogger::OpenLogFile() {
    if (logFile_.IsOpen())
        return 1;
    const std::string path = Format("%sLog\\%s %s.log", WriterModuleDir().c_str(), baseName_.c_str(),
                                    currentDate_);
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
    char cutoffDate[sizeof(currentDate_)];
    LocalDateInto(cutoff, cutoffDate);
    const std::string cutoffName = LowerAscii(baseName_ + " " + cutoffDate);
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
    // From here on no line grows a queue: the report allocates nothing.
    reporting_ = true;

    // The log lock for the report. A fault inside LogV on this thread left
    // it held by a frame that will never return: the report takes the lock
    // over, and the line half made is lost. Another thread may hold it and
    // wait for a heap that is never let go: then the report goes to the
    // standard output alone.
    bool locked = formatter_ == self;
    if (locked)
        formatter_ = 0;
    else
        locked = EnterWithin(logLock_, kCrashWaitMs);
    if (!locked)
        directReporter_ = self;
    ReportException(pointers);
    // The process ends when this returns. Without the lock the queues
    // cannot be had.
    if (directReporter_ == self)
        return EXCEPTION_EXECUTE_HANDLER;
    logLock_.Leave();

    // The report must be in the file and printed by then: the writer and
    // the printer are given a bounded time together (the file lines are
    // written here when the faulting thread is the writer). A worker that
    // cannot go on costs at most the wait, never a hang.
    const DWORD waitMs = g_crashWaitMs;
    if (self == GetThreadId()) {
        WritePendingLines();
        if (waitMs)
            WaitForPrinter(waitMs);
    } else if (waitMs) {
        if (self == printer_->GetThreadId())
            WaitForWriter(waitMs);
        else
            Flush(waitMs);
    }
    // Ends the process with the exception code, without the system's
    // crash dialog: the dump and the report are all the user gets.
    return EXCEPTION_EXECUTE_HANDLER;
}

void CLogger::OnDumpWait(bool waiting) {
    if (directReporter_ == GetCurrentThreadId())
        return;
    if (waiting) {
        logLock_.Leave();
        WakeWorkers(true, true);
    } else if (!EnterWithin(logLock_, kCrashWaitMs)) {
        directReporter_ = GetCurrentThreadId();
    }
}
