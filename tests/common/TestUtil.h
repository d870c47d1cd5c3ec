// Helpers shared by the unit and end-to-end tests: scratch folders, whole
// files, child processes and the folder of the built programs. Paths and
// command lines are UTF-8, whatever the system's code page.
#pragma once

#include <windows.h>

#include <string>

namespace testutil {

// A new, empty folder for one test, in directory form.
std::string ScratchDir(const std::string& name);

bool WriteFileBytes(const std::string& path, const std::string& bytes);
// The whole file, or an empty string when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool Exists(const std::string& path);
// Deletes a folder and everything below it.
void RemoveTree(const std::string& dir);

// Folder of the built programs (launcher.exe, fixtures), directory form.
std::string BinDir();
// Copies a built program into a folder, under its own or another name.
bool CopyProgram(const std::string& program, const std::string& destPath);

struct ProcessResult {
    bool started = false;
    bool finished = false;  // ended within the time limit
    DWORD exitCode = 0;
};
// Starts a command line and waits up to timeoutMs for it to end; a process
// still running then is terminated.
ProcessResult RunProcess(const std::string& commandLine, const std::string& workDir,
                         DWORD timeoutMs);

// Waits until a file exists, up to timeoutMs.
bool WaitForFile(const std::string& path, DWORD timeoutMs);

}  // namespace testutil
