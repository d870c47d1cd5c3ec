/*
 * Supports the two-process elevation path. RunsElevated tells whether this process already has
 * full rights, and StartElevatedApply starts the program again through "runas", passing a window
 * handle as decimal text. IsApplyRequest parses that text back, and OpenFirstProcess accepts the
 * window only when its owner runs this same executable. WorkerDirectory and UseMachineSearchPath
 * give the elevated side a system folder and the machine's PATH instead of values the user
 * controls.
 */
#include "launch/Elevation.h"

#include <vector>

#include "launch/CommandLine.h"
#include "base/Handles.h"
#include "base/WinText.h"
#include "fs/PathUtil.h"

namespace {

const char kAsInvoker[] = "/asinvoker";
const char kApply[] = "/apply";

std::wstring ImagePath(HANDLE process) {
    // The size goes in as a buffer length and comes back as the count of characters written
    // without the NUL.
    std::vector<wchar_t> path(32768);
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return std::wstring();
    return std::wstring(path.data(), size);
}

}  // namespace

std::wstring WorkerDirectory() {
    wchar_t system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // A zero result means failure, and a result of MAX_PATH or more is the size the folder needs.
    // Both give an empty string.
    return n > 0 && n < MAX_PATH ? std::wstring(system, n) : std::wstring();
}

namespace {

// text with every %name% (without regard to case) replaced by value.
std::wstring ReplaceVariable(const std::wstring& text, const std::wstring& name,
                             const std::wstring& value) {
    // The text is scanned left to right and replaced text is not scanned again. Example:
    // "%systemroot%\x" with SystemRoot = C:\Windows gives "C:\Windows\x".
    const std::wstring token = L"%" + name + L"%";
    std::wstring out;
    for (size_t at = 0; at < text.size();) {
        if (at + token.size() <= text.size() &&
            CompareStringOrdinal(text.c_str() + at, static_cast<int>(token.size()), token.c_str(),
                                 static_cast<int>(token.size()), TRUE) == CSTR_EQUAL) {
            out += value;
            at += token.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace

bool UseMachineSearchPath() {
    wchar_t path[8192] = {};
    // The size is in bytes and one character short of the buffer, so the zeroed last element
    // always stays a terminator.
    DWORD size = sizeof(path) - sizeof(wchar_t);
    // Unexpanded: the expansion below uses the system's own folder.
    if (RegGetValueW(HKEY_LOCAL_MACHINE,
                     L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", L"Path",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, path,
                     &size) != ERROR_SUCCESS)
        return false;
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    // Both names that can stand for the Windows folder get the same value from the system,
    // whatever the environment says.
    std::wstring machine = ReplaceVariable(path, L"SystemRoot", windows);
    machine = ReplaceVariable(machine, L"windir", windows);
    return SetEnvironmentVariableW(L"PATH", machine.c_str()) != FALSE;
}

bool RunsElevated(const char* commandLine) {
    // The switch is checked first, so no token is opened when it is present.
    if (HasSwitch(commandLine, kAsInvoker))
        return false;
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation),
                               &size) &&
           elevation.TokenIsElevated != 0;
}

bool IsApplyRequest(const char* commandLine, HWND& window) {
    window = nullptr;
    if (!HasSwitch(commandLine, kApply))
        return false;
    // An empty or missing number leaves the loop unrun and the window null, yet the request still
    // counts.
    const std::string number = ArgumentAfter(commandLine, kApply);
    // A decimal handle; anything else names no window.
    ULONG_PTR value = 0;
    for (char c : number) {
        const ULONG_PTR digit = static_cast<ULONG_PTR>(c - '0');
        // value > (max - digit) / 10 is true exactly when value * 10 + digit would overflow. In
        // that case, and for any non-digit, the request stands with a null window.
        if (c < '0' || c > '9' || value > (~static_cast<ULONG_PTR>(0) - digit) / 10)
            return true;
        value = value * 10 + digit;
    }
    window = reinterpret_cast<HWND>(value);
    return true;
}

HANDLE OpenFirstProcess(HWND window) {
    DWORD pid = 0;
    if (!window || !IsWindow(window) || !GetWindowThreadProcessId(window, &pid) || pid == 0)
        return nullptr;
    // SYNCHRONIZE lets the caller wait on the process, and limited query rights are enough to read
    // its image name.
    Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return nullptr;
    const std::wstring first = ImagePath(process.get());
    const std::wstring own = Wide(GetModulePath());
    // The paths are compared ordinally without regard to case; an unreadable image name never
    // matches.
    if (first.empty() ||
        CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), own.c_str(),
                             static_cast<int>(own.size()), TRUE) != CSTR_EQUAL)
        return nullptr;
    // The caller owns the returned handle.
    return process.release();
}

HANDLE StartElevatedApply(HWND window, bool log, const char* task, DWORD& error) {
    error = 0;
    const std::wstring program = Wide(GetModulePath());
    if (program.empty()) {
        // When no error code is set, ERROR_FILENAME_EXCED_RANGE stands in, so a null return always
        // comes with a nonzero error.
        error = GetLastError() ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    std::wstring number;
    // Digits are prepended from least significant, and the loop runs at least once: 6699 builds
    // "9", "99", "699", "6699", and a null window gives "0".
    for (ULONG_PTR value = reinterpret_cast<ULONG_PTR>(window);;) {
        number.insert(number.begin(), static_cast<wchar_t>(L'0' + value % 10));
        value /= 10;
        if (value == 0)
            break;
    }
    // Example: window 6699 with log and task "/repair" gives "/apply 6699 /log /repair".
    std::wstring parameters = Wide(kApply) + L" " + number;
    if (log)
        parameters += L" /log";
    if (task)
        parameters += L" " + Wide(task);
    const std::wstring directory = WorkerDirectory();

    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    // NOCLOSEPROCESS returns the process handle, NOASYNC makes the launch finish before the call
    // returns, and FLAG_NO_UI keeps the shell from showing its own error dialogs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = window;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteRunAs(&info)) {
        error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
        return nullptr;
    }
    // A launch without a process handle gives the caller nothing to wait for, so it is reported as
    // a failure.
    if (!info.hProcess)
        error = ERROR_GEN_FAILURE;
    return info.hProcess;
}
