// Commands per second through PostCommand to a worker that does nothing,
// from 1 and from 4 posting threads.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "thread/ThreadTA.h"

namespace {

// With 4 posting threads the worker gets 4 × 200000 = 800000 commands, well within the LONG that
// counts them.
const int kPostsPerThread = 200000;

class NullWorker : public CThreadTA {
public:
    // Incremented on the worker's thread and read by main's wait loop, so every change goes
    // through InterlockedIncrement.
    LONG handled = 0;

protected:
    int OnCommand(const ThreadCommand&) override {
        InterlockedIncrement(&handled);
        return 1;
    }
};

NullWorker* g_worker = nullptr;
HANDLE g_go = nullptr;

// Each poster blocks on the shared event, so the posting starts together once main has taken its
// start time.
DWORD WINAPI Poster(void*) {
    WaitForSingleObject(g_go, INFINITE);
    for (int i = 0; i < kPostsPerThread; ++i)
        g_worker->PostCommand(1, i, 0, 0);
    return 0;
}

}  // namespace

int main() {
    for (int threads : {1, 4}) {
        NullWorker worker;
        // Quiet: the backlog would otherwise log a warning per post.
        worker.StartThread(TF_UNSUPERVISED | TF_NO_MANAGER | TF_QUIET_QUEUE);
        g_worker = &worker;
        // Manual-reset and unset at first: one SetEvent releases every poster, and the event stays
        // set.
        g_go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::vector<HANDLE> handles;
        for (int i = 0; i < threads; ++i)
            handles.push_back(CreateThread(nullptr, 0, &Poster, nullptr, 0, nullptr));
        LARGE_INTEGER freq, start, posted, handled;
        QueryPerformanceFrequency(&freq);
        QueryPerformanceCounter(&start);
        SetEvent(g_go);
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
        QueryPerformanceCounter(&posted);
        const LONG total = threads * kPostsPerThread;
        // Waits until the worker has handled every posted command; Sleep(0) gives up the rest of
        // the time slice while it waits.
        while (worker.handled < total)
            Sleep(0);
        QueryPerformanceCounter(&handled);
        for (HANDLE h : handles)
            CloseHandle(h);
        CloseHandle(g_go);
        worker.StopThread(false, INFINITE);
        double postSeconds = static_cast<double>(posted.QuadPart - start.QuadPart) / freq.QuadPart;
        // Measured from the same start, so the handled rate includes the posting time; 800000
        // commands over 2 s give 400000/s.
        double allSeconds = static_cast<double>(handled.QuadPart - start.QuadPart) / freq.QuadPart;
        printf("%d posting thread(s): %ld commands, posted at %.0f/s, handled at %.0f/s\n",
               threads, static_cast<long>(total), total / postSeconds, total / allSeconds);
    }
    return 0;
}
