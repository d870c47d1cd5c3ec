// Stands in for the system's elevation prompt, which Wine never shows, in a
// launcher built for the tests (launcher_runas.exe). The environment
// variable LORN_RUNAS says what the prompt does:
//   declined (or unset)  the player says no: ERROR_CANCELLED, nothing starts
//   failing              an "elevated process" starts and fails: the
//                        command interpreter ending with exit code 7
#include "launch/Elevation.h"

BOOL ShellExecuteRunAs(SHELLEXECUTEINFOW* info) {
    wchar_t mode[32] = {};
    GetEnvironmentVariableW(L"LORN_RUNAS", mode, 32);
    if (lstrcmpiW(mode, L"failing") == 0) {
        SHELLEXECUTEINFOW failing = *info;
        failing.lpVerb = L"open";
        failing.lpFile = L"cmd.exe";
        failing.lpParameters = L"/c exit 7";
        failing.lpDirectory = nullptr;
        failing.nShow = SW_HIDE;
        const BOOL started = ShellExecuteExW(&failing);
        info->hProcess = failing.hProcess;
        return started;
    }
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}
