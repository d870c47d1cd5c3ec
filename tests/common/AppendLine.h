// Appends a line to a file that several processes may append to at once:
// the open is retried while another process holds the file.
#pragma once

#include <windows.h>

#include <string>

inline void AppendLineShared(const std::string& path, const std::string& line, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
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
