// Starts launcher.exe from a game folder, reads its status line while it
// runs and writes each text it showed, one per line in UTF-8, to a file.
//   launch_watch.exe <game folder> <output file>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/WinText.h"
#include "common/DialogWatch.h"

int main() {
    // The arguments from the wide command line: a folder in any script.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 2;
    std::wstring dir = argv[1];
    const std::wstring output = argv[2];
    LocalFree(argv);
    if (dir.back() != L'\\')
        dir.push_back(L'\\');
    std::wstring line = L"\"" + dir + L"launcher.exe\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                        &startup, &process))
        return 1;
    CloseHandle(process.hThread);
    StringList seen = WatchStatusLine(process.hProcess, process.dwProcessId, 120000);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);

    std::string out;
    for (const std::string& text : seen)
        out += text + "\r\n";
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
