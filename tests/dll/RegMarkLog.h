// The mark the fixture DLLs leave: appends "<what>|<program>|<time>" to
// regmark.log beside the DLL, naming the program that called it (time in
// 100 ns units since 1601). Several processes may append at once.
#pragma once

#include <windows.h>

#include <string>

inline void WriteRegMark(HMODULE self, const char* what) {
    char dll[MAX_PATH] = {};
    GetModuleFileNameA(self, dll, MAX_PATH);
    std::string log = dll;
    log = log.substr(0, log.rfind('\\') + 1) + "regmark.log";
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long time =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    std::string line = std::string(what) + "|" + program + "|" + std::to_string(time) + "\r\n";
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE file = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
            return;
        }
        Sleep(10);
    }
}
