// CExceptionCatch: the hook into the process's unhandled-exception filter.
// A subclass supplies HandleException; once InstallExceptionFilter has run,
// an exception that nothing handles, on any thread, reaches it on the
// faulting thread. The process has one catcher at a time, and one report
// runs at a time: another thread that faults meanwhile waits for good, and
// ends with the process when the first report is done.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <string>

// MiniDumpWriteDump's signature.
typedef BOOL(WINAPI* MiniDumpWriter)(HANDLE process, DWORD processId, HANDLE file,
                                     MINIDUMP_TYPE type,
                                     PMINIDUMP_EXCEPTION_INFORMATION exception,
                                     PMINIDUMP_USER_STREAM_INFORMATION userStreams,
                                     PMINIDUMP_CALLBACK_INFORMATION callback);

class CExceptionCatch {
public:
    CExceptionCatch() {}
    virtual ~CExceptionCatch();
    // Runs on the faulting thread; returns the filter's verdict
    // (EXCEPTION_EXECUTE_HANDLER, EXCEPTION_CONTINUE_SEARCH...).
    virtual LONG HandleException(EXCEPTION_POINTERS* pointers) = 0;

    // Makes this object the catcher and keeps the filter it replaces. Makes
    // ready what a report needs, so that reporting a crash allocates nothing
    // and loads no library: the system's dump writer (dbghelp from the
    // system folder), the dump's path up to its time of day, and the dump
    // thread, which waits to write the dump when a report asks for it.
    void InstallExceptionFilter();
    // Puts the kept filter back and forgets this object as the catcher;
    // the filter is left alone when none was kept.
    void RestoreExceptionFilter();

    // Writes a MiniDumpNormal dump of the process to path, with the
    // exception of the calling thread when pointers is given. 1 only when
    // the dump was written. 0 when the file cannot be created (logged at
    // LOG_ERROR) or the dump writer fails (the file is removed, nothing is
    // logged); GetLastError() then holds the failing step's error.
    static int CreateMiniDumpFile(const std::string& path, EXCEPTION_POINTERS* pointers);
    // Test seam: replaces MiniDumpWriteDump, whose failures cannot be
    // brought about on demand; null restores it.
    static void SetDumpWriter(MiniDumpWriter writer);

    // How long a report waits for the dump thread. The system's writer and
    // the creation of the file allocate: with a heap that another thread
    // holds for good they never return. So the wait ends once the dump has
    // shown no progress (the file created, a call of the writer's callback,
    // the file grown) for kDumpStallMs, or after kDumpMaxMs in all, and the
    // report goes on without the dump.
    static const DWORD kDumpStallMs = 10000;
    static const DWORD kDumpMaxMs = 60000;

protected:
    // The crash report: the catching line, the dump into the Log folder
    // beside the executable (named from its base name and the time of day;
    // the dump line carries the error code when no dump was written, 1460
    // ERROR_TIMEOUT when the wait for the dump thread ran out), the code,
    // the fault address, registers and call stack. Every line goes through
    // LogMessage, and nothing here allocates (the logger's queues take a
    // report without allocating: log/Logger.h). Its one wait is the dump's.
    // The system's writer suspends the process's other threads while it
    // reads them: a writer that stops for good while this thread is
    // suspended is the one wait no bound ends.
    void ReportException(EXCEPTION_POINTERS* pointers);
    // Called by ReportException on its thread once the dump's file is made
    // (waiting true) and when the dump is done (false): the report may let
    // go meanwhile of what it holds, so that its first lines get out while
    // the writer works.
    virtual void OnDumpWait(bool waiting) { (void)waiting; }

private:
    CExceptionCatch(const CExceptionCatch&) = delete;
    CExceptionCatch& operator=(const CExceptionCatch&) = delete;
};
