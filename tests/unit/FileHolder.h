// Runs the io_hold fixture: another process that keeps a file open, or keeps
// the handles it inherited, until it is released or destroyed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "common/TestUtil.h"

class FileHolder {
public:
    // With a path the child opens it itself; with inheritHandles it also
    // receives every inheritable handle of this process.
    bool Start(const std::string& path, bool inheritHandles) {
        static LONG counter = 0;
        std::string tag = std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(InterlockedIncrement(&counter));
        std::string readyName = "lorn-io-ready-" + tag;
        std::string releaseName = "lorn-io-release-" + tag;
        ready_.reset(CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
        release_.reset(CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str()));
        if (!ready_ || !release_)
            return false;
        std::string line = "\"" + testutil::BinDir() + "io_hold.exe\" " + readyName + " " +
                           releaseName;
        if (!path.empty())
            line += " \"" + path + "\"";
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                            nullptr, &startup, &info))
            return false;
        process_.reset(info.hProcess);
        Handle thread(info.hThread);
        HANDLE waits[2] = {ready_.get(), process_.get()};
        return WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }

    // Lets the child end and waits for it.
    void Release() {
        if (!process_)
            return;
        SetEvent(release_.get());
        if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0)
            TerminateProcess(process_.get(), 1);
        process_.reset();
    }

    ~FileHolder() { Release(); }

private:
    Handle ready_;
    Handle release_;
    Handle process_;
};
