// Runs a child program with its standard output going to a file, or to a
// pipe that nobody reads, for the logger and supervisor tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "base/WinText.h"
#include "common/TestUtil.h"

namespace thrtest {

struct ChildRun {
    bool started = false;
    bool finished = false;
    DWORD exitCode = 0;
    DWORD processId = 0;
    std::string output;  // everything the child wrote to its standard output
};

// Runs commandLine with out as its standard output (the child's copy of
// the handle is inherited; the caller keeps and closes its own). Before is
// called with the child's process id once it is created (suspended), so a
// caller can prepare to watch it. The output is left to the caller.
template <typename Before>
ChildRun RunWithStdOutHandle(const std::string& commandLine, HANDLE out, DWORD timeoutMs,
                             Before before) {
    ChildRun run;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring line = Wide(commandLine);
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process))
        return run;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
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
    return run;
}

// Runs a child with its standard output going to a file.
template <typename Before>
ChildRun RunWithStdOut(const std::string& commandLine, const std::string& outputPath,
                       DWORD timeoutMs, Before before) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    FileHandle out(CreateFileW(Wide(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out)
        return ChildRun();
    // The child has inherited its copy once created; ours closes then.
    ChildRun run = RunWithStdOutHandle(commandLine, out.get(), timeoutMs, [&](DWORD pid) {
        out.reset();
        before(pid);
    });
    run.output = testutil::ReadFileBytes(outputPath);
    return run;
}

inline ChildRun RunWithStdOut(const std::string& commandLine, const std::string& outputPath,
                              DWORD timeoutMs) {
    return RunWithStdOut(commandLine, outputPath, timeoutMs, [](DWORD) {});
}

// Runs a child whose standard output is a pipe of a few KB that nobody
// reads: once the pipe is full, every write to it waits for good. The
// reading end stays open until the child has ended or been terminated.
inline ChildRun RunWithUnreadStdOut(const std::string& commandLine, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 4096))
        return ChildRun();
    Handle reader(readEnd);
    Handle writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    return RunWithStdOutHandle(commandLine, writer.get(), timeoutMs,
                               [&](DWORD) { writer.reset(); });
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

// The text of a log line: what follows "[time] [level] [thread] ", without
// CR LF; empty for anything else.
inline std::string TextOf(const std::string& line) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = line.find("] ", at);
        if (at == std::string::npos)
            return std::string();
        at += 2;
    }
    std::string text = line.substr(at);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);
    return text;
}

inline std::vector<std::string> Texts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines)
        texts.push_back(TextOf(line));
    return texts;
}

}  // namespace thrtest
