#include "crash/ExceptionCatch.h"

#include <atomic>

#include "base/ByteString.h"
#include "base/SystemLibrary.h"
#include "crash/CrashReport.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "io/FileStream.h"
#include "log/Log.h"

namespace {

std::atomic<CExceptionCatch*> g_catcher(nullptr);
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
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
    LONG verdict = catcher->HandleException(pointers);
    if (g_inHandlerSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(g_inHandlerSlot, nullptr);
    return verdict;
}

BOOL CALLBACK DumpCallback(void*, const PMINIDUMP_CALLBACK_INPUT, PMINIDUMP_CALLBACK_OUTPUT) {
    return TRUE;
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

// The dump itself, on the given paths (wide for the call, UTF-8 for the
// log line); writer null means the system's prepared one.
int WriteDumpFile(const wchar_t* widePath, const char* path, MiniDumpWriter writer,
                  EXCEPTION_POINTERS* pointers) {
    HANDLE file = CreateFileW(widePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        LogMessage(LOG_ERROR, "CExceptionCatch::CreateMiniDumpFile Fail, Error=%d, File=%s",
                   static_cast<int>(error), path);
        // The caller reports the error again; the log call must not hide it.
        SetLastError(error);
        return 0;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = GetCurrentThreadId();
    exception.ExceptionPointers = pointers;
    exception.ClientPointers = FALSE;
    MINIDUMP_CALLBACK_INFORMATION callback;
    callback.CallbackRoutine = &DumpCallback;
    callback.CallbackParam = nullptr;
    if (!writer) {
        CloseHandle(file);
        DeleteFileW(widePath);
        SetLastError(g_systemWriterError);
        return 0;
    }
    if (!writer(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                pointers ? &exception : nullptr, nullptr, &callback)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        // Whatever a failed writer left behind is no dump.
        DeleteFileW(widePath);
        SetLastError(error);
        return 0;
    }
    CloseHandle(file);
    return 1;
}

}  // namespace

CExceptionCatch::~CExceptionCatch() {}

void CExceptionCatch::InstallExceptionFilter() {
    if (g_inHandlerSlot == TLS_OUT_OF_INDEXES)
        g_inHandlerSlot = TlsAlloc();
    PrepareCrashPath();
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
    return WriteDumpFile(FilePathW(path).c_str(), path.c_str(), writer, pointers);
}

void CExceptionCatch::ReportException(EXCEPTION_POINTERS* pointers) {
    LogMessage(LOG_EXCEPTION, "****************** Catching Exception ******************");

    // Nothing here allocates or loads a library: the path and the writer
    // were made ready with the filter.
    if (g_dumpPathLength > kTimeTail && g_dumpPathWLength > kTimeTail) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        StampDumpPath(now);
        MiniDumpWriter writer = g_dumpWriter.load();
        if (WriteDumpFile(g_dumpPathW, g_dumpPath, writer ? writer : g_systemWriter, pointers))
            LogMessage(LOG_EXCEPTION, "Create MiniDumpFile %s", g_dumpPath);
        else
            LogMessage(LOG_EXCEPTION, "Create MiniDumpFile %s Err=%d", g_dumpPath,
                       static_cast<int>(GetLastError()));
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
