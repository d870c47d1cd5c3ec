#include "common/TestUtil.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <vector>

#include "base/Handles.h"

namespace testutil {

std::string ScratchDir(const std::string& name) {
    static LONG counter = 0;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string base = std::string(temp) + "lorn-tests\\";
    CreateDirectoryA(base.c_str(), nullptr);
    char unique[64];
    wsprintfA(unique, "-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
    std::string dir = base + name + unique;
    RemoveTree(dir);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\";
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    if (!bytes.empty() &&
        !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return false;
    return written == bytes.size();
}

std::string ReadFileBytes(const std::string& path) {
    FileHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::string();
    std::string out;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        out.append(buffer, read);
    return out;
}

bool Exists(const std::string& path) {
    return PathFileExistsA(path.c_str()) != FALSE;
}

void RemoveTree(const std::string& dir) {
    std::string from = dir;
    while (!from.empty() && from.back() == '\\')
        from.pop_back();
    if (from.empty() || !Exists(from))
        return;
    from.push_back('\0');  // SHFileOperation wants a double-zero list
    SHFILEOPSTRUCTA op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationA(&op);
}

std::string BinDir() {
    // The build folder as Wine sees it through drive Z:.
    std::string dir = std::string("Z:") + LORN_BIN_DIR;
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    if (dir.back() != '\\')
        dir.push_back('\\');
    return dir;
}

bool CopyProgram(const std::string& program, const std::string& destPath) {
    return CopyFileA((BinDir() + program).c_str(), destPath.c_str(), FALSE) != FALSE;
}

ProcessResult RunProcess(const std::string& commandLine, const std::string& workDir,
                         DWORD timeoutMs) {
    ProcessResult result;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &startup, &process))
        return result;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    result.started = true;
    if (WaitForSingleObject(processHandle.get(), timeoutMs) == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(processHandle.get(), &result.exitCode);
    } else {
        TerminateProcess(processHandle.get(), 1);
        WaitForSingleObject(processHandle.get(), 5000);
    }
    return result;
}

bool WaitForFile(const std::string& path, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!Exists(path)) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}

}  // namespace testutil
