// The application object: shows the progress dialog modally and ends the
// process when it closes.
#pragma once

#include <string>

class LauncherApp {
public:
    // Runs the whole launch. Always false: the process ends afterwards
    // without a message loop of its own.
    bool InitInstance();

    // The name under which the application would keep settings; nothing is
    // ever stored under it.
    void SetRegistryKey(const std::string& key) { registryKey_ = key; }
    const std::string& registryKey() const { return registryKey_; }

    // The process's exit code (LauncherDialog::ExitCode).
    unsigned long ExitCode() const { return exitCode_; }

private:
    std::string registryKey_;
    unsigned long exitCode_ = 0;
};
