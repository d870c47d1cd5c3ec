/*
 * Runs the built lorntool as a child process and gathers its exit code, standard output and
 * standard error, which the child writes to two scratch files that are read back and deleted.
 * ScratchPath hands out numbered paths below one folder per test process; ScratchRoot creates that
 * folder on first use and removes it at exit. File helpers open paths through u8path, so callers
 * pass UTF-8 names. Lay, Tree and Join build and read file trees, while ImageOf, RecordBytes and
 * ImageAround produce script images through the product's encoder.
 */
#include "ToolRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/ScriptScan.h"

#ifdef _WIN32
#include <windows.h>

#include "base/WinText.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tooltest {

namespace {

// LORNTOOL_PATH is a build-time path, so it goes through SourcePath like any other file of the
// source tree.
std::string ToolPath() {
    return SourcePath(LORNTOOL_PATH);
}

}  // namespace

// On Windows, "/src/a.toml" becomes "Z:\src\a.toml"; on other systems the path is returned
// unchanged.
std::string SourcePath(const char* path) {
#ifdef _WIN32
    // The build machine's folders as Wine sees them through drive Z:.
    std::string windows = std::string("Z:") + path;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
#else
    return path;
#endif
}

namespace {

// This process's own folder below the system's temporary folder, made new
// (never one a test run before left behind with the same process number)
// and removed with everything in it when the process ends.
class ScratchRoot {
public:
    // On Windows, names combine process id, tick count and attempt number. An existing folder
    // moves on to the next attempt, while any other error, or more than 1000 attempts, aborts the
    // run.
    ScratchRoot() {
        namespace fs = std::filesystem;
        const fs::path temp = fs::temp_directory_path();
#ifdef _WIN32
        for (unsigned attempt = 0; path_.empty(); ++attempt) {
            const fs::path candidate =
                temp / ("lorntool_" + std::to_string(GetCurrentProcessId()) + "_" +
                        std::to_string(GetTickCount()) + "_" + std::to_string(attempt));
            if (CreateDirectoryW(candidate.wstring().c_str(), nullptr))
                path_ = candidate;
            else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 1000)
                std::abort();
        }
#else
        std::string pattern = (temp / "lorntool_XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside pattern's own buffer, so the chosen name is read back
        // from pattern.
        if (!mkdtemp(&pattern[0]))
            std::abort();
        path_ = pattern;
#endif
    }
    ~ScratchRoot() {
        // The error_code overload keeps a failed removal from throwing out of a destructor that
        // runs at program exit.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

// The statics are made on the first call. The counter prefix keeps same-named requests apart: two
// calls with "stray" give "1_stray" and then "2_stray".
std::string ScratchPath(const std::string& name) {
    static ScratchRoot root;
    static int counter = 0;
    // Paths are UTF-8, as the tool takes them on every system.
    return (root.Path() / std::filesystem::u8path(std::to_string(++counter) + "_" + name))
        .u8string();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    // trunc drops any earlier content; good() is false when opening or writing failed.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string rather than an error.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#ifdef _WIN32
HANDLE StartTool(const std::vector<std::string>& args, HANDLE out, HANDLE err) {
    // The tool path and each argument are wrapped in double quotes so that spaces stay inside one
    // argument.
    std::string line = "\"" + ToolPath() + "\"";
    for (const std::string& arg : args)
        line += " \"" + arg + "\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::wstring wideLine = Wide(line);
    // Handle inheritance is on so the child writes to out and err; the child's input is this
    // process's own.
    if (!CreateProcessW(nullptr, &wideLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return nullptr;
    // Only the thread handle is closed here; the caller must close the returned process handle.
    CloseHandle(process.hThread);
    return process.hProcess;
}

ToolResult RunTool(const std::vector<std::string>& args) {
    ToolResult result;
    const std::string outPath = ScratchPath("out.txt");
    const std::string errPath = ScratchPath("err.txt");
    // The handles are inheritable so the child can receive them as its standard output and error.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(Wide(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(Wide(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    if (HANDLE process = StartTool(args, out, err)) {
        // Waits at most 60000 ms for the tool.
        WaitForSingleObject(process, 60000);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(process);
    }
    // This process's handles are closed before the files are read back and then deleted.
    CloseHandle(out);
    CloseHandle(err);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    DeleteFileW(Wide(outPath).c_str());
    DeleteFileW(Wide(errPath).c_str());
    return result;
}
#else
ToolResult RunTool(const std::vector<std::string>& args) {
    ToolResult result;
    const std::string outPath = ScratchPath("out.txt");
    const std::string errPath = ScratchPath("err.txt");
    // If fork fails, child is -1; the wait loop is skipped and exitCode stays -1.
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen(outPath.c_str(), "wb", stdout) || !freopen(errPath.c_str(), "wb", stderr))
            _exit(127);
        std::vector<char*> argv;
        const std::string tool = ToolPath();
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    // As on Windows, a tool that hangs (on a FIFO, say) is ended after a
    // minute and fails its test instead of the whole run.
    int status = 0;
    // Polls every 10 ms without blocking. A normal exit yields its status, and death by a signal
    // yields 128 plus the signal, e.g. SIGKILL (9) gives 137.
    for (int waited = 0; child > 0; waited += 10) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0)
            break;
        // After a minute the child is killed and reaped; exitCode keeps -1.
        if (waited >= 60000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        usleep(10000);
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
#ifdef LORNTOOL_SANITIZER_EXIT
    // A sanitizer's chosen exit code fails the current test and shows its report.
    if (result.exitCode == LORNTOOL_SANITIZER_EXIT)
        ADD_FAILURE() << "a sanitizer report:\n" << result.err;
#endif
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}
#endif

// Actions are moved into the list in the vector's order before the whole list is encoded.
std::string ImageOf(std::vector<std::unique_ptr<CDeployAction>> actions) {
    CSerialList list;
    for (auto& action : actions)
        list.Append(std::move(action));
    return EncodeScript(list);
}

std::string RecordBytes(const CDeployAction& action) {
    return EncodeRecord(action, std::string(), std::string());
}

// The header holds two big-endian 32-bit words, the total length counting these 8 bytes and then
// the record count. For example, 22 bytes of records with count 1 give 0000001e 00000001.
std::string ImageAround(const std::string& records, int count) {
    std::string image;
    WriteBigEndian32(static_cast<uint32_t>(records.size() + 8), image);
    WriteBigEndian32(static_cast<uint32_t>(count), image);
    return image + records;
}

std::string Native(const std::string& utf8) {
    std::string path;
    // When conversion fails the UTF-8 text is used as it is.
    return fsys::FromUtf8(utf8, path) ? path : utf8;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir + fsys::kSep + name;
}

std::map<std::string, std::string> Tree(const std::string& dir, bool folders) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    // dir is in the native spelling, so it is turned back into UTF-8 for the filesystem library.
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(fsys::ToUtf8(dir)))) {
        const std::string name = fs::relative(entry.path(), fs::u8path(fsys::ToUtf8(dir))).generic_u8string();
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[name] = bytes.str();
        } else if (folders) {
            files[name] = "<folder>";
        }
    }
    return files;
}

bool Lay(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& f : files) {
        std::string path = dir;
        // Each '/'-separated piece is joined with the system separator, so "a/b.txt" becomes
        // dir\a\b.txt on Windows.
        const std::string name = Native(f.first);
        size_t start = 0;
        while (true) {
            const size_t slash = name.find('/', start);
            // On the last piece slash is npos, so the length wraps around and substr takes the
            // rest of the name.
            path = Join(path, name.substr(start, slash - start));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        // Stops at the first file that fails; the files written before it stay in place.
        if (!fsys::MakeDirs(fsys::Parent(path)) || !WriteFile(path, f.second))
            return false;
    }
    return true;
}

std::string ReferenceToml(const char* heading) {
    const std::string doc = ReadFile(SourcePath(LORNTOOL_REFERENCE));
    const size_t section = doc.find(heading);
    if (section == std::string::npos)
        return std::string();
    // The block begins on the line after the fence line, so extra words after "toml" are skipped.
    // A missing heading, fence or closing fence gives an empty string.
    const size_t fence = doc.find("\n```toml", section);
    const size_t start = fence == std::string::npos ? fence : doc.find('\n', fence + 1);
    if (start == std::string::npos)
        return std::string();
    const size_t end = doc.find("\n```\n", start);
    if (end == std::string::npos)
        return std::string();
    // end + 1 keeps the newline of the block's last line.
    return doc.substr(start + 1, end + 1 - (start + 1));
}

void SetData(CDataBuf& buffer, const std::string& bytes) {
    // The buffer is sized to the bytes and then filled one byte at a time.
    buffer.New(static_cast<uint32_t>(bytes.size()), 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        buffer.data[i] = static_cast<unsigned char>(bytes[i]);
}

}  // namespace tooltest
