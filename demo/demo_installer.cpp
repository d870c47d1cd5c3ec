// The demo package's prerequisite installer: takes a few seconds, as real
// ones do, then leaves the file that marks its component installed.
//   demo_installer.exe <marker file> [milliseconds]
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "fs/FileOps.h"
#include "fs/PathUtil.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2)
        return 2;
    char marker[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, argv[1], -1, marker, MAX_PATH, nullptr, nullptr);
    DWORD delay = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 2500;
    LocalFree(argv);

    Sleep(delay);
    // Relative to the current directory, which the launcher sets to the
    // game folder for program installers.
    char full[MAX_PATH] = {};
    if (GetFullPathNameA(marker, MAX_PATH, full, nullptr) == 0)
        return 1;
    std::string path = full;
    CreateDirectories(GetFileDir(path), 0);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(file);
    return 0;
}
