// Runs a child program with its standard output going to a file, for the
// logger and supervisor tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "common/TestUtil.h"

namespace thrtest {

struct ChildRun {
    bool started = false;
    bool finished = false;
    DWORD exitCode = 0;
    DWORD processId = 0;
    std::string output;  // everything the child wrote to its standard output
};

// Before is called with the child's process id once it is created
// (suspended), so a caller can prepare to watch it.
template <typename Before>
ChildRun RunWithStdOut(const std::string& commandLine, const std::string& outputPath,
                       DWORD timeoutMs, Before before) {
    ChildRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    FileHandle out(CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out)
        return run;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process))
        return run;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    out.reset();
    run.started = true;
    run.processId = process.dwProcessId;
    before(process.dwProcessId);
    ResumeThread(threadHandle.get());
    if (WaitForSingleObject(processHandle.get(), timeoutMs) == WAIT_OBJECT_0) {
        run.finished = true;
        GetExitCodeProcess(processHandle.get(), &run.exitCode);
    } else {
        TerminateProcess(processHandle.get(), 1);
        WaitForSingleObject(processHandle.get(), 5000);
    }
    run.output = testutil::ReadFileBytes(outputPath);
    return run;
}

inline ChildRun RunWithStdOut(const std::string& commandLine, const std::string& outputPath,
                              DWORD timeoutMs) {
    return RunWithStdOut(commandLine, outputPath, timeoutMs, [](DWORD) {});
}

// Splits captured output into lines, each keeping its CR LF; a tail without
// CR LF becomes a last line of its own.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 2 - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace thrtest
