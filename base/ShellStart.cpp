/*
 * Starts programs through the shell and prepares non-ASCII parameters for them. A program is
 * either left running or waited for while the caller's windows keep repainting.
 * ParametersForProgram reads the program's imports, and ReadsAnsiCommandLine judges from them
 * whether the program takes its command line only through ANSI calls. ShellParameters then picks
 * UTF-8 whose UTF-16 form the program's code page turns back into the parameters' GBK bytes.
 */
#include "base/ShellStart.h"

#include <shellapi.h>

#include "base/Gbk.h"
#include "base/ProgramImports.h"
#include "base/WinText.h"

bool RunThroughShell(const std::string& program, const std::string& parameters, int show,
                     DWORD& error) {
    error = 0;
    const std::wstring file = Wide(program);
    // The length check counts UTF-16 units, the form the shell receives.
    if (file.size() >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // Cleared so that a failure which sets no last error is not reported with a stale code.
    SetLastError(ERROR_SUCCESS);
    const INT_PTR started = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", file.c_str(), Wide(parameters).c_str(), nullptr, show));
    // Values up to 32 are the shell's error codes.
    if (started > 32)
        return true;
    const DWORD code = GetLastError();
    // Without a last error, the shell's own code of 32 or less stands as the error.
    error = code ? code : static_cast<DWORD>(started);
    return false;
}

// Waits until object is signalled or timeoutMs passes, dispatching only paint messages meanwhile;
// true only when object was signalled. With a null object it waits on no handle and keeps painting
// until the timeout, then returns false.
bool WaitPainting(HANDLE object, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    DWORD waited = 0;
    while (waited < timeoutMs) {
        // The message result is WAIT_OBJECT_0 plus the handle count, so its value depends on
        // whether an object is given.
        const DWORD woke = MsgWaitForMultipleObjects(object ? 1 : 0, object ? &object : nullptr,
                                                     FALSE, timeoutMs - waited, QS_PAINT);
        if (object && woke == WAIT_OBJECT_0)
            return true;
        if (woke != WAIT_OBJECT_0 + (object ? 1 : 0))
            return false;
        MSG message;
        // Only WM_PAINT is taken from the queue; other messages stay there for the caller.
        while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
            DispatchMessageW(&message);
        // Unsigned subtraction survives the tick count's wrap: a start of 0xFFFFFF00 and a now of
        // 0x100 give 0x200.
        waited = GetTickCount() - start;
    }
    return false;
}

bool RunThroughShellAndWait(const std::string& program, const std::string& parameters, int show,
                            DWORD timeoutMs, DWORD& exitCode, DWORD& error) {
    error = 0;
    exitCode = 0;
    const std::wstring file = Wide(program);
    const std::wstring arguments = Wide(parameters);
    if (file.size() >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // NOCLOSEPROCESS returns the process handle to wait on, NOASYNC has the launch finish before
    // the call returns, and FLAG_NO_UI keeps the shell from showing error dialogs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = show;
    if (!ShellExecuteExW(&info)) {
        const DWORD code = GetLastError();
        const INT_PTR shell = reinterpret_cast<INT_PTR>(info.hInstApp);
        error = code ? code : static_cast<DWORD>(shell);
        return false;
    }
    // The shell can succeed without handing back a process, and then there is nothing to wait on.
    if (!info.hProcess) {
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    bool ended = WaitPainting(info.hProcess, timeoutMs);
    if (ended && !GetExitCodeProcess(info.hProcess, &exitCode)) {
        error = GetLastError();
        ended = false;
    } else if (!ended) {
        // A timeout and a failed wait are both reported as WAIT_TIMEOUT; the process keeps
        // running, and only its handle is closed.
        error = WAIT_TIMEOUT;
    }
    CloseHandle(info.hProcess);
    return ended;
}

namespace {

// How programs get at their command line: the system's call and the C
// run-times' (msvcrt's and the universal run-time's) arguments.
const char* const kAnsiReaders[] = {"GetCommandLineA", "__getmainargs", "__p___argv",
                                    "__p__acmdln",     "_acmdln",       "_configure_narrow_argv"};
const char* const kWideReaders[] = {"GetCommandLineW", "__wgetmainargs", "__p___wargv",
                                    "__p__wcmdln",     "_wcmdln",        "_configure_wide_argv",
                                    "CommandLineToArgvW"};

bool Among(const std::string& name, const char* const* list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (name == list[i])
            return true;
    }
    return false;
}

}  // namespace

// Any wide reader among the imports makes the answer false at once, whatever ANSI readers came
// before it; an empty list gives false.
bool ReadsAnsiCommandLine(const StringList& imports) {
    bool ansi = false;
    for (const std::string& name : imports) {
        if (Among(name, kWideReaders, sizeof(kWideReaders) / sizeof(kWideReaders[0])))
            return false;
        ansi = ansi || Among(name, kAnsiReaders, sizeof(kAnsiReaders) / sizeof(kAnsiReaders[0]));
    }
    return ansi;
}

std::string ShellParameters(const std::string& parameters, bool ansiReader, UINT codePage) {
    // Nothing is changed when the program reads Unicode, the text is ASCII, or codePage is GBK's
    // own, since GetCommandLineA then yields the GBK bytes directly.
    if (!ansiReader || IsAscii(parameters) || codePage == GBK_CODE_PAGE)
        return parameters;
    // The program's GetCommandLineA converts the UTF-16 line back with
    // codePage: hand it what codePage makes of the GBK bytes, if that is
    // the way back to them.
    const std::string gbk = GbkFromUtf8(parameters);
    const int length = static_cast<int>(gbk.size());
    // With MB_ERR_INVALID_CHARS, any bytes codePage cannot decode end the attempt.
    const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, gbk.data(), length,
                                          nullptr, 0);
    if (units <= 0)
        return parameters;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, gbk.data(), length, &wide[0], units);
    const int bytes = WideCharToMultiByte(codePage, 0, wide.data(), units, nullptr, 0, nullptr,
                                          nullptr);
    // The length, and then the bytes themselves, must match the GBK text exactly; otherwise the
    // program would read other bytes, so the UTF-8 is passed on unchanged.
    if (bytes != length)
        return parameters;
    std::string back(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), units, &back[0], bytes, nullptr, nullptr);
    return back == gbk ? Utf8(wide) : parameters;
}

std::string ParametersForProgram(const std::string& programPath, const std::string& parameters) {
    if (IsAscii(parameters))
        return parameters;
    // A table read only in part may lack the wide forms.
    StringList imports;
    // An emptied list makes ReadsAnsiCommandLine answer false, so the parameters go as they are.
    if (!ReadProgramImports(programPath, imports))
        imports.clear();
    // GetACP gives this process's ANSI code page, which is taken as the one the started program
    // will use.
    return ShellParameters(parameters, ReadsAnsiCommandLine(imports), GetACP());
}
