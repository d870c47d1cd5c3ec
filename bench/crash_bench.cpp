// Time from the faulting instruction to the end of the process, and whether
// every report line reached the log file: the crashing child is run 20 times
// with the handler's bounded wait for the writer, and 20 times without it
// (the report left queued when the handler returns), then with the writer
// suspended, with no dump written, and with every heap held by another
// thread (the dump cannot be written: the handler gives it up after
// CExceptionCatch::kDumpStallMs without progress). The child prints the
// performance counter just before it faults; the counter is read again as
// soon as the wait for the process returns.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "common/TestUtil.h"
#include "unit/ThrCapture.h"

namespace {

const int kRuns = 20;
const char kCatching[] = "****************** Catching Exception ******************";

struct Outcome {
    bool ok = false;
    double faultToEndMs = 0;
    bool complete = false;  // every printed report line is in the file, in order
    size_t reportLines = 0;
};

using thrtest::TextOf;

// Lines from the catching line on.
std::vector<std::string> Report(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (TextOf(lines[i]).compare(0, sizeof(kCatching) - 1, kCatching) == 0)
            return std::vector<std::string>(lines.begin() + i, lines.end());
    return std::vector<std::string>();
}

Outcome RunOnce(const std::string& mode, LONGLONG frequency) {
    Outcome outcome;
    const std::string dir = testutil::ScratchDir("crash-bench");
    const std::string exe = dir + "launcher.exe";
    if (!testutil::CopyProgram("crash_child.exe", exe))
        return outcome;

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    FileHandle out(CreateFileA((dir + "stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + exe + "\" " + mode;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!out || !CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process))
        return outcome;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    out.reset();
    if (WaitForSingleObject(processHandle.get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(processHandle.get(), 1);
        return outcome;
    }
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);

    const std::vector<std::string> printed =
        thrtest::SplitLines(testutil::ReadFileBytes(dir + "stdout.txt"));
    long long faultQpc = -1;
    for (const std::string& l : printed)
        if (sscanf(l.c_str(), "fault-qpc=%lld", &faultQpc) == 1)
            break;
    if (faultQpc < 0)
        return outcome;
    outcome.faultToEndMs = static_cast<double>(end.QuadPart - faultQpc) * 1000.0 / frequency;

    std::vector<std::string> fileLines;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "Log\\launcher *.log").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::vector<std::string> lines =
                thrtest::SplitLines(testutil::ReadFileBytes(dir + "Log\\" + entry.cFileName));
            fileLines.insert(fileLines.end(), lines.begin(), lines.end());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    const std::vector<std::string> printedReport = Report(printed);
    outcome.reportLines = printedReport.size();
    outcome.complete = !printedReport.empty() && Report(fileLines) == printedReport;
    outcome.ok = true;
    testutil::RemoveTree(dir);
    return outcome;
}

void RunMode(const char* mode, const char* label, LONGLONG frequency) {
    std::vector<double> times;
    int complete = 0;
    int failed = 0;
    size_t reportLines = 0;
    for (int i = 0; i < kRuns; ++i) {
        Outcome o = RunOnce(mode, frequency);
        if (!o.ok) {
            ++failed;
            continue;
        }
        times.push_back(o.faultToEndMs);
        complete += o.complete ? 1 : 0;
        reportLines = std::max(reportLines, o.reportLines);
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        printf("%-28s no run completed\n", label);
        return;
    }
    printf("%-28s runs %2d  fault->end ms: min %7.1f  median %7.1f  max %7.1f  "
           "report complete in file: %2d/%d  (report %u lines, failed runs %d)\n",
           label, static_cast<int>(times.size()), times.front(), times[times.size() / 2],
           times.back(), complete, static_cast<int>(times.size()),
           static_cast<unsigned>(reportLines), failed);
}

}  // namespace

int main() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    printf("crash_bench: %d runs per mode, child crash_child.exe as launcher.exe\n", kRuns);
    RunMode("av", "handler waits for writer", frequency.QuadPart);
    RunMode("nodrain", "handler returns at once", frequency.QuadPart);
    RunMode("stuck", "writer suspended", frequency.QuadPart);
    // Without the platform's dump writer, what is left is the report itself
    // and the wait for the writer.
    RunMode("emptydump", "waits, no dump written", frequency.QuadPart);
    RunMode("heaplock", "every heap held", frequency.QuadPart);
    return 0;
}
