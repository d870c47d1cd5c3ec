/*
 * Builds a scratch game folder holding the launcher, a fake installer under redist and a fake game
 * as game.exe, then lets a test write its GBK list and start files, start the launcher and watch
 * what follows. Start must come before WaitForExit, Running, ExitCode and WatchStatus, since they
 * all use the process handle it keeps, and the dialog search uses the id it records. The game's
 * start is seen by polling its event log, whose "event|time|pid|parent|cwd|commandLine" lines
 * ReadFixtureEvents parses. Free helpers read dialog and window text, run lorntool with its output
 * captured in a file, and read registry strings.
 */
#include "e2e/GameFolder.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/Gbk.h"
#include "common/DialogWatch.h"
#include "common/TestUtil.h"

using namespace testutil;

// EXPECT rather than ASSERT, so a failed copy is reported while construction still completes.
GameFolder::GameFolder(const std::string& name) : dir_(ScratchDir(name)) {
    EXPECT_TRUE(CopyProgram("launcher.exe", dir_ + "launcher.exe"));
    CreateDirectoryW(Wide(dir_ + "redist").c_str(), nullptr);
    EXPECT_TRUE(CopyProgram("fake_installer.exe", dir_ + "redist\\fake_installer.exe"));
    EXPECT_TRUE(CopyProgram("fake_game_gui.exe", dir_ + "game.exe"));
}

// A launcher still running is terminated, then given up to 5 s to end.
GameFolder::~GameFolder() {
    if (process_ && Running()) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
}

// The launcher reads its list as GBK, so UTF-8 text is converted first; WriteListBytes writes
// bytes exactly as given.
void GameFolder::WriteList(const std::string& text) {
    WriteListBytes(GbkFromUtf8(text));
}

void GameFolder::WriteListBytes(const std::string& bytes) {
    EXPECT_TRUE(WriteFileBytes(dir_ + "lornRun.ini", bytes));
}

void GameFolder::WriteStart(const std::string& exe, const std::string& cmd) {
    EXPECT_TRUE(WriteFileBytes(dir_ + "Start.ini",
                               GbkFromUtf8("[Option]\r\nexe=" + exe + "\r\ncmd=" + cmd + "\r\n")));
}

// An empty cwd starts the launcher in the game folder; any arguments follow the quoted path. The
// thread handle is closed at once, the process handle is kept, and the pid is recorded for the
// dialog search.
bool GameFolder::Start(const std::string& cwd, const std::string& arguments) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::string line = "\"" + dir_ + "launcher.exe\"";
    if (!arguments.empty())
        line += " " + arguments;
    std::wstring buffer = Wide(line);
    const std::wstring workDir = Wide(cwd.empty() ? dir_ : cwd);
    if (!CreateProcessW(nullptr, &buffer[0], nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.c_str(), &startup, &process))
        return false;
    CloseHandle(process.hThread);
    process_.reset(process.hProcess);
    pid_ = process.dwProcessId;
    return true;
}

bool GameFolder::WaitForExit(DWORD timeoutMs) {
    return WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

// A zero timeout: WAIT_TIMEOUT means still running, and a failed wait counts as not running.
bool GameFolder::Running() const {
    return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// STILL_ACTIVE is returned while the process runs, and also when the query fails.
DWORD GameFolder::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

HWND GameFolder::FindDialog() const {
    return FindProcessDialog(pid_);
}

// Polls every 5 ms and gives up on timeout or as soon as the launcher has ended; the unsigned tick
// difference stays correct across a GetTickCount wrap.
HWND GameFolder::WaitForDialog(DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    for (;;) {
        // Visible means its initialisation has returned.
        HWND dialog = FindDialog();
        if (dialog != nullptr && IsWindowVisible(dialog))
            return dialog;
        if (GetTickCount() - start > timeoutMs || !Running())
            return nullptr;
        Sleep(5);
    }
}

StringList GameFolder::WatchStatus(DWORD timeoutMs) {
    return WatchStatusLine(process_.get(), pid_, timeoutMs);
}

// Events are read before the timeout is checked, so even a zero timeout makes one read before
// returning false.
bool GameFolder::WaitForGameStart(DWORD timeoutMs) const {
    for (DWORD start = GetTickCount();; Sleep(20)) {
        if (!GameEvents().empty())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
    }
}

// The first five fields are split at bars and the rest of the line, bars included, is the command
// line: "start|133|42|7|C:\g|\"C:\g\g.exe\" -x" gives cwd "C:\g" and commandLine "\"C:\g\g.exe\"
// -x". Lines with fewer than five bars are skipped, and stoull or stoul throw on a field that is
// not numeric.
std::vector<FixtureEvent> ReadFixtureEvents(const std::string& path) {
    std::vector<FixtureEvent> events;
    std::istringstream in(ReadFileBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        StringList parts;
        size_t pos = 0;
        for (int i = 0; i < 5; ++i) {
            size_t bar = line.find('|', pos);
            if (bar == std::string::npos)
                break;
            parts.push_back(line.substr(pos, bar - pos));
            pos = bar + 1;
        }
        if (parts.size() != 5)
            continue;
        FixtureEvent e;
        e.event = parts[0];
        e.time = std::stoull(parts[1]);
        e.pid = std::stoul(parts[2]);
        e.parent = std::stoul(parts[3]);
        e.cwd = parts[4];
        e.commandLine = line.substr(pos);
        events.push_back(e);
    }
    return events;
}

std::vector<FixtureEvent> GameFolder::Events(const std::string& file) const {
    return ReadFixtureEvents(dir_ + file);
}

// Text longer than the 512-character buffer comes back truncated.
std::string ItemText(HWND dialog, int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    return Utf8(text);
}

std::string WindowText(HWND hwnd) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return Utf8(text);
}

// Standard output and standard error both go to one inheritable file, truncated by CREATE_ALWAYS
// on each call. The exit code is read even when the 60 s wait fails, and our write handle is
// closed before the file is read back.
ToolOutput RunLorntool(const std::string& arguments) {
    ToolOutput result;
    const std::string outPath = ScratchDir("plan_out") + "out.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    Handle out(CreateFileW(Wide(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = out.get();
    PROCESS_INFORMATION process = {};
    std::wstring line = Wide("\"" + BinDir() + "lorntool.exe\" " + arguments);
    EXPECT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process));
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    out.reset();
    result.out = ReadFileBytes(outPath);
    return result;
}


// Succeeds once at least count game starts are logged, polling every 50 ms.
bool GameFolder::WaitForGameStarts(size_t count, DWORD timeoutMs) const {
    const DWORD start = GetTickCount();
    while (GameEvents().size() < count) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
    return true;
}

// Keeps only the lines that begin with heading.
StringList GameFolder::LaunchLogLines(const std::string& heading) const {
    StringList lines;
    for (const std::string& line : LaunchLogLines())
        if (line.compare(0, heading.size(), heading) == 0)
            lines.push_back(line);
    return lines;
}

// Only the first file matching "launcher *.log" is read, converted from GBK to UTF-8. For each
// Info line the text after the third "] " is kept: "[t] [Info] [7] action 1: x" gives "action 1:
// x". Lines with fewer than three "] " are dropped.
StringList GameFolder::LaunchLogLines() const {
    StringList lines;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(Wide(dir_ + "Log\\launcher *.log").c_str(), &data));
    if (!find)
        return lines;
    std::istringstream in(Utf8FromGbk(testutil::ReadFileBytes(dir_ + "Log\\" + Utf8(data.cFileName))));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "[time] [Info] [thread] text"
        size_t at = 0;
        for (int brackets = 0; brackets < 3 && at != std::string::npos; ++brackets) {
            at = line.find("] ", at);
            if (at != std::string::npos)
                at += 2;
        }
        if (at != std::string::npos && line.find("[Info]") != std::string::npos)
            lines.push_back(line.substr(at));
    }
    return lines;
}

std::string GameFolder::LaunchLogText() const {
    std::string text;
    for (const std::string& line : LaunchLogLines())
        text += line + "\n";
    return text;
}

std::string RegTextOf(HKEY root, const std::string& key, const char* name) {
    wchar_t text[256] = {};
    DWORD size = sizeof(text);
    if (RegGetValueW(root, Wide(key).c_str(), Wide(name).c_str(), RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS)
        return "<none>";
    return Utf8(text);
}
