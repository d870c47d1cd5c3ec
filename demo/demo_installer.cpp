// The demo package's prerequisite installer: takes a few seconds, as real
// ones do, then leaves the file that marks its component installed.
//   demo_installer.exe <marker file> [milliseconds]
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "base/WinText.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2)
        return 2;
    const std::wstring marker = argv[1];
    DWORD delay = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 2500;
    LocalFree(argv);

    Sleep(delay);
    // Relative to the current directory, which the launcher sets to the
    // game folder for program installers.
    wchar_t full[32768] = {};
    const DWORD n = GetFullPathNameW(marker.c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768)
        return 1;
    const std::string path = Utf8(full, n);
    CreateDirectories(GetFileDir(path), 0);
    HANDLE file = CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(file);
    return 0;
}
