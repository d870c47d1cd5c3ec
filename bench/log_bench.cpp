// Cost of one LogMessage line from 1 and 4 threads against the floor of
// formatting the same line and writing it once with WriteFile. Run it with
// the standard output going to a file; figures go to the standard error.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log/Log.h"
#include "log/Logger.h"

namespace {

const int kLinesPerThread = 20000;
HANDLE g_go = nullptr;
bool g_floor = false;
CRITICAL_SECTION g_floorLock;

void FloorLine(int i) {
    // What a line costs at least: the same prefix and text, one WriteFile.
    static char line[1500];
    EnterCriticalSection(&g_floorLock);
    SYSTEMTIME now;
    GetLocalTime(&now);
    int n = snprintf(line, sizeof(line), "[%02d:%02d:%02d.%03d] [%s] [%d] bench line %d value=%s\r\n",
                     now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, "Info",
                     static_cast<int>(GetCurrentThreadId()), i, "some text of a typical length");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
    LeaveCriticalSection(&g_floorLock);
}

DWORD WINAPI Writer(void*) {
    WaitForSingleObject(g_go, INFINITE);
    for (int i = 0; i < kLinesPerThread; ++i) {
        if (g_floor)
            FloorLine(i);
        else
            LogMessage(LOG_INFO, "bench line %d value=%s", i, "some text of a typical length");
    }
    return 0;
}

double Run(int threads, bool floor) {
    g_floor = floor;
    g_go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> handles;
    for (int i = 0; i < threads; ++i)
        handles.push_back(CreateThread(nullptr, 0, &Writer, nullptr, 0, nullptr));
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    SetEvent(g_go);
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    for (HANDLE h : handles)
        CloseHandle(h);
    CloseHandle(g_go);
    // Lines the writer has not taken into the day's file yet are dropped,
    // so every run starts with an empty queue.
    std::string drained;
    GetLogger()->TakePendingLines(drained);
    double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / freq.QuadPart;
    return seconds * 1e6 / (static_cast<double>(threads) * kLinesPerThread);
}

}  // namespace

int main() {
    InitializeCriticalSection(&g_floorLock);
    LogMessage(LOG_INFO, "warm-up");  // creates the logger and its worker
    fprintf(stderr, "log_bench: %d lines per thread, standard output %s\n", kLinesPerThread,
            GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_DISK ? "to a file"
                                                                          : "not a file");
    for (int threads : {1, 4}) {
        double floor = Run(threads, true);
        double log = Run(threads, false);
        fprintf(stderr, "%d thread(s): LogMessage %.2f us/line, floor %.2f us/line, ratio %.2f\n",
                threads, log, floor, log / floor);
    }
    DeleteCriticalSection(&g_floorLock);
    return 0;
}
