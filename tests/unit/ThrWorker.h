// A worker for the thread tests: records what its worker thread sees and can
// be held inside a command until the test lets it go.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "common/TestUtil.h"
#include "log/Logger.h"
#include "thread/ThreadTA.h"

namespace thrtest {

const int CMD_BLOCK = 77;  // holds the worker until Release()

class RecordingWorker : public CThreadTA {
public:
    RecordingWorker()
        : entered_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~RecordingWorker() override {
        Release();
        StopThread(false, 5000);
    }

    // Posts CMD_BLOCK and waits until the worker is inside it.
    bool Block(DWORD_PTR lParam = 0, DWORD_PTR rParam = 0) {
        ResetEvent(release_.get());
        return PostCommand(CMD_BLOCK, lParam, rParam, 0) &&
               WaitForSingleObject(entered_.get(), 5000) == WAIT_OBJECT_0;
    }
    void Release() { SetEvent(release_.get()); }

    std::vector<ThreadCommand> Commands() {
        Lock lock(lock_);
        return commands_;
    }
    std::vector<ThreadCommand> Discarded() {
        Lock lock(lock_);
        return discarded_;
    }
    std::vector<DWORD> Timers() {
        Lock lock(lock_);
        return timers_;
    }

    std::atomic<bool> initResult{true};
    std::atomic<int> inits{0};
    std::atomic<int> exits{0};
    std::atomic<int> idles{0};
    // How long OnThreadExit takes.
    std::atomic<DWORD> exitDelayMs{0};

protected:
    bool OnThreadInit() override {
        ++inits;
        return initResult;
    }
    void OnThreadExit() override {
        Sleep(exitDelayMs);
        ++exits;
    }
    void OnIdle() override { ++idles; }
    void OnThreadTimer(DWORD timerId) override {
        Lock lock(lock_);
        timers_.push_back(timerId);
    }
    int OnCommand(const ThreadCommand& command) override {
        {
            Lock lock(lock_);
            commands_.push_back(command);
        }
        if (command.CmdType == CMD_BLOCK) {
            SetEvent(entered_.get());
            WaitForSingleObject(release_.get(), INFINITE);
        }
        return 1;
    }
    void OnDiscardCommand(const ThreadCommand& command) override {
        Lock lock(lock_);
        discarded_.push_back(command);
    }

private:
    Handle entered_;
    Handle release_;
    CritSec lock_;
    std::vector<ThreadCommand> commands_;
    std::vector<ThreadCommand> discarded_;
    std::vector<DWORD> timers_;
};

// Sends this process's standard output to a file while it lives. The
// logger's printer writes to whatever the standard output handle is when it
// prints, so the lines logged before are printed first, and those logged
// meanwhile are printed before Text() reads and before the handle returns.
class StdOutCapture {
public:
    explicit StdOutCapture(const std::string& path)
        : path_(path), saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
        file_.reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_) {
            GetLogger()->WaitForPrinter(kPrintWaitMs);
            SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
        }
    }
    ~StdOutCapture() {
        GetLogger()->WaitForPrinter(kPrintWaitMs);
        SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    }
    bool ok() const { return file_.valid(); }
    std::string Text() const {
        GetLogger()->WaitForPrinter(kPrintWaitMs);
        return testutil::ReadFileBytes(path_);
    }

private:
    static const DWORD kPrintWaitMs = 5000;
    std::string path_;
    HANDLE saved_;
    FileHandle file_;
};

// Polls until pred() holds, up to timeoutMs.
template <typename Pred>
bool WaitUntil(Pred pred, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(5);
    }
    return true;
}

}  // namespace thrtest
