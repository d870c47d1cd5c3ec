// CExceptionCatch: the hook into the process's unhandled-exception filter.
// A subclass supplies HandleException; once InstallExceptionFilter has run,
// an exception that nothing handles, on any thread, reaches it on the
// faulting thread. The process has one catcher at a time.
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
    // and loads no library for the dump: the system's dump writer (dbghelp
    // from the system folder) and the dump's path up to its time of day.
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

protected:
    // The crash report: the catching line, the dump into the Log folder
    // beside the executable (named from its base name and the time of day;
    // the dump line carries the error code when no dump was written), the
    // code, the fault address, registers and call stack. Every line goes
    // through LogMessage (whose queue still takes memory for each line);
    // nothing is waited for.
    static void ReportException(EXCEPTION_POINTERS* pointers);

private:
    CExceptionCatch(const CExceptionCatch&) = delete;
    CExceptionCatch& operator=(const CExceptionCatch&) = delete;
};
