/*
 * Implements the test helpers on the wide Windows API, converting UTF-8 paths with Wide and
 * results back with Utf8. ScratchDir builds per-test folders under the temp path and clears them
 * first with RemoveTree. BinDir locates the built programs, which CopyProgram copies into those
 * folders and whose command lines RunProcess starts and waits on.
 */
#include "common/TestUtil.h"

#include <shellapi.h>

#include <vector>

#include "base/Handles.h"
#include "base/WinText.h"

namespace testutil {

std::string ScratchDir(const std::string& name) {
    // The process id plus an atomically incremented counter make names unique across processes and
    // calls: name "deploy", second call in process 4242, gives "...\lorn-tests\deploy-4242-2\".
    static LONG counter = 0;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::string base = Utf8(temp) + "lorn-tests\\";
    // The result is not checked; creating the shared base folder fails when it already exists,
    // which is expected after the first call.
    CreateDirectoryW(Wide(base).c_str(), nullptr);
    const std::string unique = "-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(InterlockedIncrement(&counter));
    std::string dir = base + name + unique;
    // Clears anything left under the same name, for example from an earlier process that had the
    // same id.
    RemoveTree(dir);
    CreateDirectoryW(Wide(dir).c_str(), nullptr);
    return dir + "\\";
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    FileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    // For empty bytes no write is made and written stays 0, which equals the size, so an empty
    // file counts as success.
    if (!bytes.empty() &&
        !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return false;
    // A short write reports false.
    return written == bytes.size();
}

std::string ReadFileBytes(const std::string& path) {
    // Sharing every mode lets this read files that another process still holds open for writing,
    // such as logs being appended to.
    FileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::string();
    std::string out;
    char buffer[4096];
    DWORD read = 0;
    // Reads until ReadFile fails or returns 0 bytes at end of file; an empty file and an
    // unreadable one both give an empty string.
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        out.append(buffer, read);
    return out;
}

bool Exists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::string& dir) {
    std::string from = dir;
    while (!from.empty() && from.back() == '\\')
        from.pop_back();
    // Trailing backslashes are stripped so that directory form ("C:\x\") names the folder itself
    // ("C:\x").
    if (from.empty() || !Exists(from))
        return;
    std::wstring list = Wide(from);
    list.push_back(L'\0');  // SHFileOperation wants a double-zero list
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    // These flags suppress the confirmation, error and progress dialogs, and the result is not
    // checked, so a failed delete goes unreported.
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationW(&op);
}

std::string BinDir() {
    // The build folder as Wine sees it through drive Z:.
    std::string dir = std::string("Z:") + LORN_BIN_DIR;
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    // "Z:" keeps dir non-empty, so back() is valid: "/build/bin" becomes "Z:\build\bin\".
    if (dir.back() != '\\')
        dir.push_back('\\');
    return dir;
}

bool CopyProgram(const std::string& program, const std::string& destPath) {
    // FALSE lets the copy overwrite an existing destination.
    return CopyFileW(Wide(BinDir() + program).c_str(), Wide(destPath).c_str(), FALSE) != FALSE;
}

ProcessResult RunProcess(const std::string& commandLine, const std::string& workDir,
                         DWORD timeoutMs) {
    ProcessResult result;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::wstring line = Wide(commandLine);
    const std::wstring dir = Wide(workDir);
    // CreateProcessW may write into its command-line buffer, so it gets a modifiable copy; an
    // empty workDir keeps the caller's current directory.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.empty() ? nullptr : dir.c_str(), &startup, &process))
        return result;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    result.started = true;
    if (WaitForSingleObject(processHandle.get(), timeoutMs) == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(processHandle.get(), &result.exitCode);
    } else {
        // On timeout, finished stays false and exitCode stays 0; the wait of up to 5 s lets the
        // terminated process end before the result is returned.
        TerminateProcess(processHandle.get(), 1);
        WaitForSingleObject(processHandle.get(), 5000);
    }
    return result;
}

bool WaitForFile(const std::string& path, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!Exists(path)) {
        // Existence is checked before the time limit, every 20 ms, so a file that appears at the
        // last poll still counts.
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}

}  // namespace testutil
