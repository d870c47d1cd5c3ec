#include "crash/ExceptionCatch.h"

#include <atomic>

#include "base/ByteString.h"
#include "base/FaultGuard.h"
#include "base/SystemLibrary.h"
#include "crash/CrashReport.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "io/FileStream.h"
#include "log/Log.h"

namespace {

std::atomic<CExceptionCatch*> g_catcher(nullptr);
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
// Set while a report runs: one at a time.
std::atomic<bool> g_reporting(false);
// Marks a thread that is inside the handler, so a fault in the handler
// itself ends the process instead of reporting again. Allocated when the
// filter is installed, not at crash time.
DWORD g_inHandlerSlot = TLS_OUT_OF_INDEXES;
std::atomic<MiniDumpWriter> g_dumpWriter(nullptr);

// What a crash report needs, made ready when the filter is installed, so
// that reporting allocates nothing and loads no library: the system's dump
// writer (or why there is none), and the dump's path, whose time of day is
// written in place ("HH.MM.SS.dmp" ends both forms).
MiniDumpWriter g_systemWriter = nullptr;
DWORD g_systemWriterError = ERROR_PROC_NOT_FOUND;
const size_t kDumpPathUnits = 32768;
const size_t kTimeTail = 12;  // "HH.MM.SS.dmp"
wchar_t g_dumpPathW[kDumpPathUnits];
char g_dumpPath[kDumpPathUnits * 3];
size_t g_dumpPathWLength = 0;
size_t g_dumpPathLength = 0;

// How a dump went.
struct DumpOutcome {
    bool written;
    bool created;  // the file was created (false: error is CreateFileW's)
    DWORD error;   // the failing step's error code
};

// The dump thread, made with the filter: it waits for g_dumpAsked, writes
// the dump g_dumpRequest describes, and signals g_dumpDone (both events
// reset themselves). Only the report that runs writes the request; the
// thread writes the outcome before it signals.
struct DumpRequest {
    const wchar_t* path;
    MiniDumpWriter writer;
    DWORD threadId;  // the faulting thread's
    EXCEPTION_POINTERS* pointers;
    DumpOutcome outcome;
};
DumpRequest g_dumpRequest;
HANDLE g_dumpAsked = nullptr;
HANDLE g_dumpDone = nullptr;
HANDLE g_dumpThread = nullptr;
DWORD g_dumpThreadId = 0;
// The dump's signs of progress, which the report's wait watches: a count of
// the file's creation and the writer's callbacks, and the open file, whose
// size grows as the writer writes memory without calling back.
std::atomic<LONG> g_dumpSteps(0);
std::atomic<HANDLE> g_dumpFile(nullptr);
// Set once the asked dump's file is made, or could not be made.
std::atomic<bool> g_dumpFileTried(false);
// How often the report looks for progress.
const DWORD kDumpPollMs = 50;

// MiniDumpWriteDump, from the system folder's dbghelp.dll by full path;
// null with the error code when the library or the function cannot be had.
MiniDumpWriter SystemDumpWriter() {
    HMODULE dbghelp = LoadSystemLibraryByPath("dbghelp.dll");
    if (!dbghelp)
        return nullptr;
    MiniDumpWriter writer = reinterpret_cast<MiniDumpWriter>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (!writer)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return writer;
}

LONG WINAPI CatcherFilter(EXCEPTION_POINTERS* pointers) {
    CExceptionCatch* catcher = g_catcher.load();
    if (!catcher)
        return EXCEPTION_CONTINUE_SEARCH;
    if (g_inHandlerSlot != TLS_OUT_OF_INDEXES) {
        if (TlsGetValue(g_inHandlerSlot))
            return EXCEPTION_EXECUTE_HANDLER;
        TlsSetValue(g_inHandlerSlot, reinterpret_cast<void*>(1));
    }
    // A second thread that faults during a report waits until the first
    // report ends the process.
    if (g_reporting.exchange(true))
        Sleep(INFINITE);
    LONG verdict = catcher->HandleException(pointers);
    g_reporting = false;
    if (g_inHandlerSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(g_inHandlerSlot, nullptr);
    return verdict;
}

// Counts the writer's progress, and leaves the dump thread out of the dump:
// its stack holds nothing of the crash.
BOOL CALLBACK DumpCallback(void*, const PMINIDUMP_CALLBACK_INPUT input,
                           PMINIDUMP_CALLBACK_OUTPUT output) {
    ++g_dumpSteps;
    if (!input || !g_dumpThreadId)
        return TRUE;
    switch (input->CallbackType) {
    case IncludeThreadCallback:
        return input->IncludeThread.ThreadId != g_dumpThreadId;
    case ThreadCallback:
        if (input->Thread.ThreadId == g_dumpThreadId && output)
            output->ThreadWriteFlags = 0;
        return TRUE;
    case ThreadExCallback:
        if (input->ThreadEx.ThreadId == g_dumpThreadId && output)
            output->ThreadWriteFlags = 0;
        return TRUE;
    default:
        return TRUE;
    }
}

void PrepareCrashPath() {
    if (!g_systemWriter) {
        g_systemWriter = SystemDumpWriter();
        if (!g_systemWriter)
            g_systemWriterError = GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND;
    }
    const std::string path = GetModuleDir() + "Log\\" + GetFileBaseName(GetModulePath()) +
                             " 00.00.00.dmp";
    const std::wstring wide = FilePathW(path);
    if (wide.size() >= kDumpPathUnits || path.size() >= sizeof(g_dumpPath)) {
        g_dumpPathWLength = g_dumpPathLength = 0;
        return;
    }
    wide.copy(g_dumpPathW, wide.size());
    g_dumpPathW[wide.size()] = L'\0';
    g_dumpPathWLength = wide.size();
    path.copy(g_dumpPath, path.size());
    g_dumpPath[path.size()] = '\0';
    g_dumpPathLength = path.size();
}

// Writes the time of day into the prepared path, both forms.
void StampDumpPath(const SYSTEMTIME& now) {
    const int parts[3] = {now.wHour, now.wMinute, now.wSecond};
    for (int i = 0; i < 3; ++i) {
        const char tens = static_cast<char>('0' + parts[i] / 10 % 10);
        const char ones = static_cast<char>('0' + parts[i] % 10);
        g_dumpPath[g_dumpPathLength - kTimeTail + 3 * i] = tens;
        g_dumpPath[g_dumpPathLength - kTimeTail + 3 * i + 1] = ones;
        g_dumpPathW[g_dumpPathWLength - kTimeTail + 3 * i] = static_cast<wchar_t>(tens);
        g_dumpPathW[g_dumpPathWLength - kTimeTail + 3 * i + 1] = static_cast<wchar_t>(ones);
    }
}

// The dump itself on widePath, with the exception of thread threadId;
// writer null means the system's prepared one. It logs nothing: the report
// runs it on the dump thread while it holds the log lock.
DumpOutcome WriteDump(const wchar_t* widePath, MiniDumpWriter writer, DWORD threadId,
                      EXCEPTION_POINTERS* pointers) {
    HANDLE file = CreateFileW(widePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD createError = GetLastError();
    g_dumpFileTried = true;
    if (file == INVALID_HANDLE_VALUE)
        return DumpOutcome{false, false, createError};
    ++g_dumpSteps;
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = threadId;
    exception.ExceptionPointers = pointers;
    exception.ClientPointers = FALSE;
    MINIDUMP_CALLBACK_INFORMATION callback;
    callback.CallbackRoutine = &DumpCallback;
    callback.CallbackParam = nullptr;
    if (!writer) {
        CloseHandle(file);
        DeleteFileW(widePath);
        return DumpOutcome{false, true, g_systemWriterError};
    }
    g_dumpFile = file;
    const BOOL written = writer(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                pointers ? &exception : nullptr, nullptr, &callback);
    g_dumpFile = nullptr;
    if (!written) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        // Whatever a failed writer left behind is no dump.
        DeleteFileW(widePath);
        return DumpOutcome{false, true, error};
    }
    CloseHandle(file);
    return DumpOutcome{true, true, 0};
}

void WriteRequestedDump(void* context) {
    DumpRequest* request = static_cast<DumpRequest*>(context);
    request->outcome =
        WriteDump(request->path, request->writer, request->threadId, request->pointers);
}

DWORD WINAPI DumpThread(void*) {
    while (WaitForSingleObject(g_dumpAsked, INFINITE) == WAIT_OBJECT_0) {
        // A writer that faults (a corrupt heap) ends its dump, not the
        // process: the code of its exception is the dump's error.
        DWORD code = 0;
        if (!RunFaultGuarded(&WriteRequestedDump, &g_dumpRequest, code))
            g_dumpRequest.outcome = DumpOutcome{false, true, code};
        SetEvent(g_dumpDone);
    }
    return 0;
}

// Asks the dump thread for the dump of the calling thread's exception;
// false when there is no dump thread.
bool AskForDump(MiniDumpWriter writer, EXCEPTION_POINTERS* pointers) {
    if (!g_dumpThread)
        return false;
    g_dumpRequest.path = g_dumpPathW;
    g_dumpRequest.writer = writer;
    g_dumpRequest.threadId = GetCurrentThreadId();
    g_dumpRequest.pointers = pointers;
    g_dumpRequest.outcome = DumpOutcome{false, true, ERROR_TIMEOUT};
    g_dumpFileTried = false;
    SetEvent(g_dumpAsked);
    return true;
}

// The wait for an asked dump, a slice at a time.
struct DumpWait {
    DWORD start = GetTickCount();
    DWORD progressAt = start;
    LONG steps = g_dumpSteps;
    LONGLONG size = 0;
};

// One slice of the wait: true once the dump thread has answered, or once
// the dump has made no progress for kDumpStallMs or taken kDumpMaxMs in all
// (ERROR_TIMEOUT); outcome then holds the answer.
bool DumpAnswered(DumpWait& wait, DumpOutcome& outcome) {
    if (WaitForSingleObject(g_dumpDone, kDumpPollMs) == WAIT_OBJECT_0) {
        outcome = g_dumpRequest.outcome;
        return true;
    }
    const DWORD now = GetTickCount();
    LARGE_INTEGER fileSize = {};
    const HANDLE file = g_dumpFile;
    if (file)
        GetFileSizeEx(file, &fileSize);
    if (g_dumpSteps != wait.steps || fileSize.QuadPart != wait.size) {
        wait.steps = g_dumpSteps;
        wait.size = fileSize.QuadPart;
        wait.progressAt = now;
    }
    if (now - wait.progressAt < CExceptionCatch::kDumpStallMs &&
        now - wait.start < CExceptionCatch::kDumpMaxMs)
        return false;
    outcome = DumpOutcome{false, true, ERROR_TIMEOUT};
    return true;
}

void StartDumpThread() {
    if (g_dumpThread)
        return;
    g_dumpAsked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_dumpDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_dumpAsked && g_dumpDone)
        g_dumpThread = CreateThread(nullptr, 0, &DumpThread, nullptr, 0, &g_dumpThreadId);
}

}  // namespace

CExceptionCatch::~CExceptionCatch() {}

void CExceptionCatch::InstallExceptionFilter() {
    if (g_inHandlerSlot == TLS_OUT_OF_INDEXES)
        g_inHandlerSlot = TlsAlloc();
    PrepareCrashPath();
    StartDumpThread();
    g_catcher = this;
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(&CatcherFilter);
    if (previous != &CatcherFilter)
        g_previousFilter = previous;
}

void CExceptionCatch::RestoreExceptionFilter() {
    // Forgetting the catcher also covers a process that had no filter
    // before: ours stays installed but no longer reaches a dead object.
    CExceptionCatch* self = this;
    g_catcher.compare_exchange_strong(self, nullptr);
    if (g_previousFilter) {
        SetUnhandledExceptionFilter(g_previousFilter);
        g_previousFilter = nullptr;
    }
}

void CExceptionCatch::SetDumpWriter(MiniDumpWriter writer) {
    g_dumpWriter = writer;
}

int CExceptionCatch::CreateMiniDumpFile(const std::string& path, EXCEPTION_POINTERS* pointers) {
    MiniDumpWriter writer = g_dumpWriter.load();
    if (!writer) {
        if (!g_systemWriter)
            g_systemWriter = SystemDumpWriter();
        writer = g_systemWriter;
        if (!writer)
            g_systemWriterError = GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND;
    }
    const DumpOutcome dump =
        WriteDump(FilePathW(path).c_str(), writer, GetCurrentThreadId(), pointers);
    if (!dump.created)
        LogMessage(LOG_ERROR, "CExceptionCatch::CreateMiniDumpFile Fail, Error=%d, File=%s",
                   static_cast<int>(dump.error), path.c_str());
    // The log call must not hide the failing step's error.
    SetLastError(dump.error);
    return dump.written ? 1 : 0;
}

void CExceptionCatch::ReportException(EXCEPTION_POINTERS* pointers) {
    LogMessage(LOG_EXCEPTION, "****************** Catching Exception ******************");

    // Nothing here allocates or loads a library: the path, the writer and
    // the dump thread were made ready with the filter.
    if (g_dumpPathLength > kTimeTail && g_dumpPathWLength > kTimeTail) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        StampDumpPath(now);
        MiniDumpWriter writer = g_dumpWriter.load();
        if (!writer)
            writer = g_systemWriter;
        DumpOutcome dump;
        if (AskForDump(writer, pointers)) {
            // Once the dump's file is made, the lines before may get out
            // while the writer works.
            bool letGo = false;
            for (DumpWait wait; !DumpAnswered(wait, dump);) {
                if (!letGo && g_dumpFileTried) {
                    OnDumpWait(true);
                    letGo = true;
                }
            }
            if (letGo)
                OnDumpWait(false);
        } else {
            dump = WriteDump(g_dumpPathW, writer, GetCurrentThreadId(), pointers);
        }
        if (!dump.created)
            LogMessage(LOG_ERROR, "CExceptionCatch::CreateMiniDumpFile Fail, Error=%d, File=%s",
                       static_cast<int>(dump.error), g_dumpPath);
        if (dump.written)
            LogMessage(LOG_EXCEPTION, "Create MiniDumpFile %s", g_dumpPath);
        else
            LogMessage(LOG_EXCEPTION, "Create MiniDumpFile %s Err=%d", g_dumpPath,
                       static_cast<int>(dump.error));
    } else {
        LogMessage(LOG_EXCEPTION, "Create MiniDumpFile Err=%d", static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
    }

    if (!pointers || !pointers->ExceptionRecord || !pointers->ContextRecord)
        return;
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    LogMessage(LOG_EXCEPTION, "Exception Code: %08X %s", static_cast<unsigned>(record->ExceptionCode),
               GetExceptionName(record->ExceptionCode));

    char module[CRASH_MODULE_NAME_BYTES] = {};
    DWORD section = 0;
    DWORD offset = 0;
    GetLogicalAddress(record->ExceptionAddress, module, sizeof(module), section, offset);
    LogMessage(LOG_EXCEPTION, "Fault Address: %s %02X:%08X %s",
               PointerHex(reinterpret_cast<uintptr_t>(record->ExceptionAddress)).text,
               static_cast<unsigned>(section), static_cast<unsigned>(offset), module);

    DumpCallStack(pointers->ContextRecord);
}
