#include "base/ShellStart.h"

#include <shellapi.h>

#include "base/WinText.h"

bool RunThroughShell(const std::string& program, const std::string& parameters, int show,
                     DWORD& error) {
    error = 0;
    const std::wstring file = Wide(program);
    if (file.size() >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    const INT_PTR started = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", file.c_str(), Wide(parameters).c_str(), nullptr, show));
    // Values up to 32 are the shell's error codes.
    if (started > 32)
        return true;
    const DWORD code = GetLastError();
    error = code ? code : static_cast<DWORD>(started);
    return false;
}
