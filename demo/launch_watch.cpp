// Starts launcher.exe from a game folder, reads its status line while it
// runs and writes each text it showed, one per line in GBK, to a file.
//   launch_watch.exe <game folder> <output file>
#include <windows.h>

#include <string>
#include <vector>

#include "common/DialogWatch.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::string dir = argv[1];
    if (dir.back() != '\\')
        dir.push_back('\\');
    std::string line = "\"" + dir + "launcher.exe\"";
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                        &startup, &process))
        return 1;
    CloseHandle(process.hThread);
    StringList seen = WatchStatusLine(process.hProcess, process.dwProcessId, 120000);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);

    std::string out;
    for (const std::string& text : seen)
        out += text + "\r\n";
    HANDLE file = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
