// Reading the marks the regmark.dll fixture leaves in regmark.log.
#pragma once

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/TestUtil.h"

struct RegMark {
    std::string what;     // "register" or "unregister"
    std::string program;  // the program that called the export
    unsigned long long time = 0;
};

inline std::vector<RegMark> ReadRegMarks(const std::string& dir) {
    std::vector<RegMark> marks;
    std::istringstream in(testutil::ReadFileBytes(dir + "regmark.log"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t a = line.find('|');
        size_t b = line.rfind('|');
        if (a == std::string::npos || b == a)
            continue;
        RegMark mark;
        mark.what = line.substr(0, a);
        mark.program = line.substr(a + 1, b - a - 1);
        mark.time = std::stoull(line.substr(b + 1));
        marks.push_back(mark);
    }
    return marks;
}

// How many times the library in dir was registered.
inline size_t CountRegistrations(const std::string& dir) {
    size_t count = 0;
    for (const RegMark& mark : ReadRegMarks(dir))
        count += mark.what == "register";
    return count;
}

// Waits until regmark.log holds at least count marks.
inline std::vector<RegMark> WaitForRegMarks(const std::string& dir, size_t count,
                                            DWORD timeoutMs) {
    DWORD start = GetTickCount();
    std::vector<RegMark> marks = ReadRegMarks(dir);
    while (marks.size() < count && GetTickCount() - start < timeoutMs) {
        Sleep(50);
        marks = ReadRegMarks(dir);
    }
    return marks;
}
