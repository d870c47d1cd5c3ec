#include "crash/ExceptionCatch.h"

#include <atomic>
#include <ctime>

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

// MiniDumpWriteDump, from the system folder's dbghelp.dll by full path,
// loaded only when a dump is written; null with the error code when the
// library or the function cannot be had.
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

}  // namespace

CExceptionCatch::~CExceptionCatch() {}

void CExceptionCatch::InstallExceptionFilter() {
    if (g_inHandlerSlot == TLS_OUT_OF_INDEXES)
        g_inHandlerSlot = TlsAlloc();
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
    const std::wstring widePath = FilePathW(path);
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        LogMessage(LOG_ERROR, "CExceptionCatch::CreateMiniDumpFile Fail, Error=%d, File=%s",
                   static_cast<int>(error), path.c_str());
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
    MiniDumpWriter writer = g_dumpWriter.load();
    if (!writer)
        writer = SystemDumpWriter();
    if (!writer) {
        DWORD error = GetLastError();
        CloseHandle(file);
        DeleteFileW(widePath.c_str());
        SetLastError(error);
        return 0;
    }
    if (!writer(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                pointers ? &exception : nullptr, nullptr, &callback)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        // Whatever a failed writer left behind is no dump.
        DeleteFileW(widePath.c_str());
        SetLastError(error);
        return 0;
    }
    CloseHandle(file);
    return 1;
}

void CExceptionCatch::ReportException(EXCEPTION_POINTERS* pointers) {
    LogMessage(LOG_EXCEPTION, "****************** Catching Exception ******************");

    int hour = -1, minute = -1, second = -1;
    __time64_t now = _time64(nullptr);
    if (const struct tm* local = _localtime64(&now)) {
        hour = local->tm_hour;
        minute = local->tm_min;
        second = local->tm_sec;
    }
    const std::string time = Format("%02d.%02d.%02d", hour, minute, second);
    const std::string path = Format("%sLog\\%s %s.dmp", GetModuleDir().c_str(),
                                    GetFileBaseName(GetModulePath()).c_str(), time.c_str());

    std::string message;
    if (CreateMiniDumpFile(path, pointers))
        message = Format("Create MiniDumpFile %s", path.c_str());
    else
        message = Format("Create MiniDumpFile %s Err=%d", path.c_str(),
                         static_cast<int>(GetLastError()));
    // The path may hold a percent sign: it is text, not a format.
    LogMessage(LOG_EXCEPTION, "%s", message.c_str());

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
