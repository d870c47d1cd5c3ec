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

    // Makes this object the catcher and keeps the filter it replaces.
    void InstallExceptionFilter();
    // Puts the kept filter back and forgets this object as the catcher;
    // the filter is left alone when none was kept.
    void RestoreExceptionFilter();

    // Writes a MiniDumpNormal dump of the process to path, with the
    // exception of the calling thread when pointers is given. 1 when the
    // file was created and the dump call made (its result is not examined),
    // 0 when the file cannot be created: that is logged at LOG_ERROR and
    // GetLastError() holds the creation's error afterwards.
    static int CreateMiniDumpFile(const std::string& path, EXCEPTION_POINTERS* pointers);
    // Test seam: replaces MiniDumpWriteDump, whose failures cannot be
    // brought about on demand; null restores it.
    static void SetDumpWriter(MiniDumpWriter writer);

protected:
    // The crash report: the catching line, the dump into the Log folder
    // beside the executable (named from its base name and the time of day;
    // an empty dump is removed), the code, the fault address, registers and
    // call stack. Every line goes through LogMessage; nothing is waited for.
    static void ReportException(EXCEPTION_POINTERS* pointers);

private:
    CExceptionCatch(const CExceptionCatch&) = delete;
    CExceptionCatch& operator=(const CExceptionCatch&) = delete;
};
