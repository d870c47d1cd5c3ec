// The real launcher.exe, started in a game folder under the test's control.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "e2e/GameFolder.h"
#include "res/Texts.h"

using namespace testutil;

namespace {

const DWORD kLaunchLimitMs = 30000;

std::string Installing(const std::string& name) { return Format(texts::kInstallingFormat, name.c_str()); }
std::string Installed(const std::string& name) { return Format(texts::kInstalledFormat, name.c_str()); }

// A component section with the fake installer.
std::string Component(const std::string& section, const std::string& type,
                      const std::string& path, const std::string& parameter,
                      const std::string& exe = "redist\\fake_installer.exe") {
    return "[" + section + "]\r\ntype=" + type + "\r\npath=" + path + "\r\nexe=" + exe +
           "\r\nparameter=" + parameter + "\r\n";
}

std::string WithoutTrailingBackslash(std::string dir) {
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    return dir;
}

// 诚 (GBK D5 5C, its trail byte a backslash), 游戏, 运行库, 淺 (9C 5C), 启动.
const std::string kSincere = u8"\u8AA0";
const std::string kGame = u8"\u6E38\u620F";
const std::string kRuntime = u8"\u8FD0\u884C\u5E93";
const std::string kQian = u8"\u6DFA";
const std::string kStart = u8"\u542F\u52A8";

TEST(Launch, EmptyListStartsTheGameOnce) {
    GameFolder game("empty");
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "-window -user " + kSincere);
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
    ASSERT_TRUE(game.WaitForGameStart(10000));
    Sleep(300);  // a second start would have shown by now

    std::vector<FixtureEvent> starts = game.GameEvents();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("\"" + game.dir() + "game.exe\" -window -user " + kSincere, starts[0].commandLine);
    // The game inherits the launcher's current directory.
    EXPECT_EQ(WithoutTrailingBackslash(game.dir()), starts[0].cwd);
    EXPECT_TRUE(game.InstallerEvents().empty());
}

TEST(Launch, MissingComponentIsInstalledBeforeTheGame) {
    // The folder name holds a character whose GBK trail byte is a backslash.
    GameFolder game(kGame + kSincere);
    std::string marker = game.dir() + "runtime_a.dll";
    std::string name = kRuntime;
    game.WriteList("[ModuleName]\r\n1=RuntimeA\r\n2=RuntimeB\r\n" +
                   Component("RuntimeA", "filefind", marker, "/delay=1500 /create=" + marker) +
                   Component("RuntimeB", "RegRead", "SOFTWARE", "/never") +
                   "[ChineseName]\r\nRuntimeA=" + name + "\r\nRuntimeB=B\r\n");
    game.WriteStart("game.exe", "");
    ASSERT_TRUE(game.Start());

    StringList statuses = game.WatchStatus(kLaunchLimitMs);
    ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
    ASSERT_TRUE(game.WaitForGameStart(10000));

    // RuntimeA: reported missing, its installer run once with the exact
    // command line in the program folder. RuntimeB: HKLM\SOFTWARE exists.
    std::vector<FixtureEvent> installer = game.InstallerEvents();
    ASSERT_EQ(2u, installer.size());
    EXPECT_EQ("start", installer[0].event);
    EXPECT_EQ("\"" + game.dir() + "redist\\fake_installer.exe\" /delay=1500 /create=" + marker,
              installer[0].commandLine);
    EXPECT_EQ(WithoutTrailingBackslash(game.dir()), installer[0].cwd);
    EXPECT_EQ("end", installer[1].event);
    // The launcher hands on no privilege it enabled: the installer's token
    // holds the debug privilege as the system gave it, not enabled.
    std::vector<FixtureEvent> privileges = game.Events("redist\\privilege.log");
    ASSERT_EQ(1u, privileges.size());
    EXPECT_NE("SeDebugPrivilege=enabled", privileges[0].event);

    std::vector<FixtureEvent> starts = game.GameEvents();
    ASSERT_EQ(1u, starts.size());
    EXPECT_GT(starts[0].time, installer[1].time) << "the game started before the installer ended";
    EXPECT_EQ(0u, starts[0].commandLine.find("\"" + game.dir() + "game.exe\""));

    // The texts seen, in order (the last one may stand too briefly to see).
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(Installing(name), statuses[0]);
    EXPECT_EQ(Installed("B"), statuses[1]);
}

TEST(Launch, InstalledAndUnusableComponentsAreSkipped) {
    GameFolder game("skip");
    std::string present = game.dir() + "present.dll";
    ASSERT_TRUE(WriteFileBytes(present, "x"));
    std::string longValue(3000, 'x');
    game.WriteList(
        "[ModuleName]\r\n"
        "a=Slow\r\nb=Installed\r\nc=NoInstaller\r\nd=Unknown\r\ne=Long\r\nf=NoSection\r\n" +
        Component("Slow", "filefind", game.dir() + "never.dll", "/delay=800") +
        Component("Installed", "filefind", present, "/never") +
        Component("NoInstaller", "filefind", game.dir() + "never.dll", "/never", "redist\\absent.exe") +
        Component("Unknown", "registry", "SOFTWARE", "/never") +
        Component("Long", "filefind", longValue, "/never", longValue) +
        "[ChineseName]\r\nSlow=S\r\nInstalled=I\r\n");
    game.WriteStart("game.exe", "");
    ASSERT_TRUE(game.Start());
    StringList statuses = game.WatchStatus(kLaunchLimitMs);
    ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
    ASSERT_TRUE(game.WaitForGameStart(10000));

    std::vector<FixtureEvent> installer = game.InstallerEvents();
    ASSERT_EQ(2u, installer.size());  // only Slow's start and end
    EXPECT_NE(std::string::npos, installer[0].commandLine.find("/delay=800"));
    EXPECT_EQ(1u, game.GameEvents().size());
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(Installing("S"), statuses[0]);
    EXPECT_EQ(Installed("I"), statuses[1]);
}

// A game path longer than the shell can take is refused before the call:
// the launcher ends as usual and its log says why nothing started.
TEST(Launch, GamePathTooLongForTheShellIsRefusedBeforeTheCall) {
    GameFolder game("longexe");
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart(std::string(996, 'a') + ".exe", "");
    ASSERT_TRUE(game.Start(std::string(), "/log"));
    Handle launcher(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, game.Pid()));
    ASSERT_TRUE(launcher.valid());
    ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
    DWORD exitCode = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeProcess(launcher.get(), &exitCode));
    EXPECT_EQ(0u, exitCode) << std::hex << exitCode;
    WIN32_FIND_DATAW found;
    FindHandle log(FindFirstFileW(Wide(game.dir() + "Log\\launcher *.log").c_str(), &found));
    ASSERT_TRUE(log.valid());
    const std::string text = ReadFileBytes(game.dir() + "Log\\" + Utf8(found.cFileName));
    EXPECT_NE(std::string::npos, text.find("; result: not started (error 206")) << text;
}

TEST(Launch, GarbledListStillStartsTheGame) {
    struct Case {
        const char* name;
        std::string list;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"binary junk", std::string("\x00\xFF\xFE[[[\r\n=\x81\r\n[ModuleName\r\nk", 24)},
        {"keys without sections", "[ModuleName]\r\n1=\r\n2=Nowhere\r\n=x\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder game("garbled");
        game.WriteListBytes(c.list);
        game.WriteStart("game.exe", "");
        ASSERT_TRUE(game.Start());
        ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
        ASSERT_TRUE(game.WaitForGameStart(10000));
        EXPECT_EQ(1u, game.GameEvents().size());
    }
}

TEST(Launch, MissingListShowsTheErrorAndStartsNothing) {
    GameFolder game("nolist");
    game.WriteStart("game.exe", "");
    ASSERT_TRUE(game.Start());
    HWND dialog = game.WaitForDialog(kLaunchLimitMs);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(texts::kCaption, WindowText(dialog));
    EXPECT_EQ(texts::kListMissing, ItemText(dialog, 1001));
    HWND progress = GetDlgItem(dialog, 1000);
    wchar_t cls[64] = {};
    GetClassNameW(progress, cls, 64);
    EXPECT_EQ(0, lstrcmpiW(L"msctls_progress32", cls));
    EXPECT_EQ(0, SendMessageW(progress, PBM_GETPOS, 0, 0));

    // It stays like that until the player closes it.
    Sleep(500);
    EXPECT_TRUE(game.Running());
    EXPECT_EQ(0, SendMessageW(progress, PBM_GETPOS, 0, 0));
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(game.WaitForExit(10000));
    EXPECT_FALSE(Exists(game.dir() + "game.log"));
}

TEST(Launch, ClosingWhileAnInstallerRunsStartsNoGame) {
    GameFolder game("close");
    game.WriteList("[ModuleName]\r\n1=Slow\r\n" +
                   Component("Slow", "filefind", "never.dll", "/delay=2000") +
                   "[ChineseName]\r\nSlow=S\r\n");
    game.WriteStart("game.exe", "");
    ASSERT_TRUE(game.Start());
    HWND dialog = game.WaitForDialog(kLaunchLimitMs);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(texts::kCaption, WindowText(dialog));
    EXPECT_EQ(Installing("S"), ItemText(dialog, 1001));
    // The pulse moves while the installer runs: the dialog is not blocked.
    HWND progress = GetDlgItem(dialog, 1000);
    LRESULT first = SendMessageW(progress, PBM_GETPOS, 0, 0);
    Sleep(200);
    EXPECT_NE(first, SendMessageW(progress, PBM_GETPOS, 0, 0));

    PostMessageW(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(game.WaitForExit(10000));
    // The installer is left to finish; no game follows it.
    ASSERT_TRUE(WaitForFile(game.dir() + "redist\\installer.log", 5000));
    DWORD start = GetTickCount();
    while (game.InstallerEvents().size() < 2 && GetTickCount() - start < 10000)
        Sleep(50);
    EXPECT_EQ(2u, game.InstallerEvents().size());
    Sleep(300);
    EXPECT_FALSE(Exists(game.dir() + "game.log"));
}

TEST(Launch, StartFileIsReadFromTheCurrentDirectory) {
    GameFolder game("cwd");
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "from-program-folder");
    std::string other = ScratchDir("cwd-other");
    ASSERT_TRUE(WriteFileBytes(other + "Start.ini", "[Option]\r\nexe=game.exe\r\ncmd=from-cwd\r\n"));
    ASSERT_TRUE(game.Start(other));
    ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
    ASSERT_TRUE(game.WaitForGameStart(10000));
    std::vector<FixtureEvent> starts = game.GameEvents();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("\"" + game.dir() + "game.exe\" from-cwd", starts[0].commandLine);
    EXPECT_EQ(WithoutTrailingBackslash(other), starts[0].cwd);
}

// A UTF-8 text as a file's bytes behind a byte-order mark: UTF-16LE or UTF-8.
std::string Marked(const std::string& text, bool utf16) {
    if (!utf16)
        return "\xEF\xBB\xBF" + text;
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : Utf16FromUtf8(text)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Both settings files saved as Unicode, as an editor may leave them: the
// component and its display name are found, and the game starts with its
// parameters (not the folder, as an empty exe would open).
TEST(Launch, SettingsSavedAsUnicodeAreRead) {
    for (bool utf16 : {true, false}) {
        SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
        GameFolder game("unicode");
        game.WriteListBytes(Marked("[ModuleName]\r\n1=" + kRuntime + "\r\n" +
                                       Component(kRuntime, "filefind", "never.dll", "/delay=300") +
                                       "[ChineseName]\r\n" + kRuntime + "=" + kGame + "\r\n",
                                   utf16));
        ASSERT_TRUE(WriteFileBytes(
            game.dir() + "Start.ini",
            Marked("[Option]\r\nexe=game.exe\r\ncmd=-user " + kSincere + "\r\n", utf16)));
        ASSERT_TRUE(game.Start());
        StringList statuses = game.WatchStatus(kLaunchLimitMs);
        ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
        ASSERT_TRUE(game.WaitForGameStart(10000)) << "no game started";
        std::vector<FixtureEvent> starts = game.GameEvents();
        ASSERT_EQ(1u, starts.size());
        EXPECT_EQ("\"" + game.dir() + "game.exe\" -user " + kSincere, starts[0].commandLine);
        std::vector<FixtureEvent> installer = game.InstallerEvents();
        ASSERT_EQ(2u, installer.size());
        EXPECT_EQ("\"" + game.dir() + "redist\\fake_installer.exe\" /delay=300",
                  installer[0].commandLine);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(Installing(kGame), statuses[0]);
    }
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Chinese parameters for a game that reads its command line in ANSI and for
// one that reads it in UTF-16, under the system's code page: the ANSI game
// gets the file's GBK bytes wherever the code page carries them there and
// back, the other game always the characters.
TEST(Launch, ParametersReachAnsiAndUnicodeGames) {
    const std::string server = u8"-server \u670D\u52A1\u5668";  // 服务器
    const std::string user = u8"-user \u4E2D\u6587";            // 中文
    const std::string serverGbk = "-server \xB7\xFE\xCE\xF1\xC6\xF7";
    const std::string userGbk = "-user \xD6\xD0\xCE\xC4";
    struct Case {
        UINT codePage;
        const std::string& cmd;
        std::string ansi;  // the bytes the ANSI game gets
    };
    const Case cases[] = {
        {936, server, serverGbk},
        {936, user, userGbk},
        {1252, server, serverGbk},
        {1252, user, userGbk},
        // GBK's 服务器 is no text in 932 (its last byte would lead a
        // character): the characters go, as far as 932 has them.
        {932, server, "-server \x95\x9E?\x8A\xED"},
        {932, user, userGbk},
    };
    bool any = false;
    for (const Case& c : cases) {
        if (c.codePage != GetACP())
            continue;
        any = true;
        SCOPED_TRACE(c.cmd);
        GameFolder game("ansi-game");
        ASSERT_TRUE(CopyProgram("ansi_game_gui.exe", game.dir() + "ansi_game.exe"));
        game.WriteList("[ModuleName]\r\n");
        game.WriteStart("ansi_game.exe", c.cmd);
        ASSERT_TRUE(game.Start());
        ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
        ASSERT_TRUE(WaitForFile(game.dir() + "ansi_game.log", 10000));
        Sleep(200);  // the line follows the file
        std::string line = ReadFileBytes(game.dir() + "ansi_game.log");
        ASSERT_GE(line.size(), 2u);
        line = FromHex(line.substr(0, line.size() - 2));
        const std::string tail = ".exe\" " + c.ansi;
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(tail, line.substr(line.size() - tail.size()));

        GameFolder unicode("unicode-game");
        unicode.WriteList("[ModuleName]\r\n");
        unicode.WriteStart("game.exe", c.cmd);
        ASSERT_TRUE(unicode.Start());
        ASSERT_TRUE(unicode.WaitForExit(kLaunchLimitMs));
        ASSERT_TRUE(unicode.WaitForGameStart(10000));
        std::vector<FixtureEvent> starts = unicode.GameEvents();
        ASSERT_EQ(1u, starts.size());
        EXPECT_EQ("\"" + unicode.dir() + "game.exe\" " + c.cmd, starts[0].commandLine);
    }
    EXPECT_TRUE(any) << "no case for code page " << GetACP();
}

TEST(Launch, RenamedLauncherInATrailByteFolderFindsItsList) {
    // 淺 is 9C 5C in GBK: the last byte of the folder's name, and of the
    // program's name before its extension, would be a backslash byte.
    GameFolder game("trail");
    const std::string folder = game.dir() + kGame + kQian + "\\";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    const std::string launcher = folder + kStart + kQian + ".exe";
    ASSERT_TRUE(CopyProgram("launcher.exe", launcher));
    ASSERT_TRUE(WriteFileBytes(folder + "lornRun.ini", "[ModuleName]\r\n"));
    // The game one level up keeps its record where GameEvents reads it.
    ASSERT_TRUE(WriteFileBytes(folder + "Start.ini", "[Option]\r\nexe=..\\game.exe\r\ncmd=\r\n"));

    // Without its list the launcher shows the error and waits for the player.
    ProcessResult run = RunProcess("\"" + launcher + "\"", folder, kLaunchLimitMs);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.finished) << "the launcher did not find its lornRun.ini";
    ASSERT_TRUE(game.WaitForGameStart(10000));
    std::vector<FixtureEvent> starts = game.GameEvents();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(0u, starts[0].commandLine.find("\"" + folder + "..\\game.exe\""));
}

}  // namespace
