// The real launcher applies System32File_2\reg.lorn of its game folder after
// the component list and before it starts the game.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "common/DeployScript.h"
#include "common/RegMark.h"
#include "common/TestUtil.h"
#include "deploy/PathMacros.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const DWORD kLaunchLimitMs = 30000;

// Files in a folder, none when it does not exist.
StringList FilesIn(const std::string& dir) {
    StringList names;
    WIN32_FIND_DATAA data;
    FindHandle find(FindFirstFileA((dir + "\\*").c_str(), &data));
    if (!find)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(data.cFileName);
    } while (FindNextFileA(find.get(), &data));
    return names;
}

unsigned long long CreationTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.ftCreationTime.dwHighDateTime) << 32) |
           data.ftCreationTime.dwLowDateTime;
}

// A game folder with a deployment package. Every system path of the test
// carries a token of its own.
class DeployGame {
public:
    explicit DeployGame(const std::string& name) : game(name) {
        static int counter = 0;
        work = game.dir();
        RemoveTrailingBackslash(work);
        token = Format("depe2e_%lu_%d", GetCurrentProcessId(), ++counter);
        windows = GetWindowsDir();
        desktop = GetSpecialFolder(0x0010);  // CSIDL_DESKTOPDIRECTORY
        game.WriteList("[ModuleName]\r\n");
        game.WriteStart("game.exe", "");
    }
    ~DeployGame() {
        DeleteFileA((windows + "system32\\" + token + ".dll").c_str());
        DeleteFileA((desktop + token + ".lnk").c_str());
        RemoveTree(windows + token);
        RemoveTree(windows + token + "_dir");
    }
    void Package(const std::string& scriptPath, const std::string& content) {
        std::string path = GetPackagePath(work, scriptPath);
        ASSERT_TRUE(CreateDirectories(GetFileDir(path)));
        ASSERT_TRUE(WriteFileBytes(path, content));
    }
    void WriteScript(const std::string& bytes) {
        std::string folder = work + "\\" + PACKAGE_FOLDER;
        ASSERT_TRUE(CreateDirectories(folder));
        ASSERT_TRUE(WriteFileBytes(folder + "\\reg.lorn", bytes));
    }
    // Starts the launcher and waits for the game's start.
    void Launch() {
        ASSERT_TRUE(game.Start());
        ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
        ASSERT_TRUE(game.WaitForGameStart(10000));
    }
    // Starts the launcher with its launch log and waits for it to end with
    // exit code 0; the game's start is left to the caller.
    void LaunchLogged() {
        ASSERT_TRUE(game.Start(std::string(), "/log"));
        // Our own handle, for the exit code GameFolder does not give.
        Handle launcher(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, game.Pid()));
        ASSERT_TRUE(launcher);
        ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
        DWORD exitCode = STILL_ACTIVE;
        ASSERT_TRUE(GetExitCodeProcess(launcher.get(), &exitCode));
        EXPECT_EQ(0u, exitCode) << std::hex << exitCode;
    }

    GameFolder game;
    std::string work;
    std::string token;
    std::string windows;
    std::string desktop;
};

TEST(Deploy, ScriptIsAppliedBeforeTheGameStarts) {
    DeployGame g("deploy");
    ASSERT_FALSE(g.desktop.empty());
    const std::string dll = "%Windows%\\system32\\" + g.token + ".dll";
    const std::string deep = "%Windows%\\" + g.token + "\\sub\\deep\\data.txt";
    const std::string link = "%Desktop%\\" + g.token + ".lnk";
    const std::string dir = "%Windows%\\" + g.token + "_dir";
    const std::string inside = g.work + "\\inside.txt";
    ASSERT_TRUE(WriteFileBytes(g.windows + "system32\\" + g.token + ".dll", "old dll"));
    g.Package(dll, "new dll");
    g.Package(deep, "deep data");
    g.Package(link, "shortcut");
    g.Package(inside, "never copied");

    ScriptBuilder script;
    script.File(dll).FileEx("", deep).File(link).Directory(dir).File(inside);
    g.WriteScript(script.Bytes());
    g.Launch();

    EXPECT_EQ("new dll", ReadFileBytes(g.windows + "system32\\" + g.token + ".dll"));
    EXPECT_EQ("deep data", ReadFileBytes(g.windows + g.token + "\\sub\\deep\\data.txt"));
    EXPECT_EQ("shortcut", ReadFileBytes(g.desktop + g.token + ".lnk"));
    const std::string made = g.windows + g.token + "_dir";
    EXPECT_TRUE(Exists(made));
    EXPECT_FALSE(Exists(inside));

    std::vector<FixtureEvent> starts = g.game.GameEvents();
    ASSERT_EQ(1u, starts.size());
    EXPECT_LE(CreationTime(made), starts[0].time) << "the game started before the deployment";
}

TEST(Deploy, BadOrMissingScriptStillStartsTheGame) {
    struct Case {
        const char* name;
        bool writeScript;
        bool cut;  // the script loses its last byte
    };
    const Case cases[] = {
        {"no script", false, false},
        {"malformed script", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeployGame g("deploy-bad");
        const std::string dir = "%Windows%\\" + g.token + "_dir";
        const std::string deep = "%Windows%\\" + g.token + "\\data.txt";
        g.Package(deep, "data");
        if (c.writeScript) {
            ScriptBuilder script;
            script.Directory(dir).File(deep);
            std::string bytes = script.Bytes();
            if (c.cut)
                bytes.pop_back();
            g.WriteScript(bytes);
        }
        g.Launch();
        EXPECT_EQ(1u, g.game.GameEvents().size());
        EXPECT_FALSE(Exists(g.windows + g.token + "_dir"));
        EXPECT_FALSE(Exists(g.windows + g.token));
    }
}

// The launch log's line for action n, empty when there is none.
std::string ActionLine(const std::string& log, int n) {
    const std::string tag = Format("] action %d: ", n);
    const size_t at = log.find(tag);
    if (at == std::string::npos)
        return std::string();
    return log.substr(at + 2, log.find("\r\n", at) - at - 2);
}

TEST(Deploy, ThrowingAndProbingRegistrationsBetweenTwoRecords) {
    DeployGame g("deploy-fault");
    const std::string before = "%Windows%\\" + g.token + "_dir";
    const std::string after = "%Windows%\\" + g.token + "\\after.txt";
    g.Package(after, "after the exception");
    // A DLL that lets a C++ exception escape its export, as MSVC-built code
    // raises one, and one that probes memory with IsBadReadPtr, which
    // catches its own access violation, and then succeeds.
    ASSERT_TRUE(CopyProgram("guardcases.dll", g.game.dir() + "guard_msvc.dll"));
    ASSERT_TRUE(CopyProgram("guardcases.dll", g.game.dir() + "guard_probe.dll"));

    ScriptBuilder script;
    script.Directory(before);
    for (const char* dll : {"guard_msvc.dll", "guard_probe.dll"}) {
        std::unique_ptr<CDllRegisterAction> action(new CDllRegisterAction());
        action->dllPath = std::string("%WorkPath%\\") + dll;
        script.Add(std::move(action));
    }
    script.FileEx("", after);
    g.WriteScript(script.Bytes());

    ASSERT_NO_FATAL_FAILURE(g.LaunchLogged());

    // Both exports ran in the launcher; the probing one to its end.
    std::vector<std::string> marks;
    for (const RegMark& mark : ReadRegMarks(g.game.dir())) {
        EXPECT_EQ(g.game.dir() + "launcher.exe", mark.program);
        marks.push_back(mark.what);
    }
    EXPECT_EQ((std::vector<std::string>{"msvc", "probe", "probe done"}), marks);
    // The records on either side ran.
    EXPECT_TRUE(Exists(g.windows + g.token + "_dir"));
    EXPECT_EQ("after the exception", ReadFileBytes(g.windows + g.token + "\\after.txt"));

    ASSERT_TRUE(g.game.WaitForGameStart(10000));
    EXPECT_EQ(1u, g.game.GameEvents().size());

    // The log names the escaped exception's code as the failure and counts
    // the probing registration as applied; neither dump nor crash report.
    std::string log;
    for (const std::string& name : FilesIn(g.game.dir() + "Log")) {
        EXPECT_EQ(".log", name.substr(name.size() - 4)) << name;
        log += ReadFileBytes(g.game.dir() + "Log\\" + name);
    }
    EXPECT_EQ(std::string::npos, log.find("Exception")) << log;
    const std::string msvc = ActionLine(log, 1);
    EXPECT_NE(std::string::npos, msvc.find("result: failed (error 0xE06D7363")) << msvc;
    EXPECT_NE(std::string::npos, ActionLine(log, 2).find("result: applied")) << log;
    EXPECT_NE(std::string::npos, ActionLine(log, 3).find("result: applied")) << log;
}

// Faulting registrations one after another in one script, among ordinary
// records and registrations that succeed (one of them throwing and catching
// a C++ exception of its own): each fault is a failed action with its
// code, every record runs, and the game starts once.
TEST(Deploy, FaultingRegistrationsInARowAmongOrdinaryRecords) {
    DeployGame g("deploy-faults");
    const std::string before = "%Windows%\\" + g.token + "_dir";
    const std::string middle = "%Windows%\\" + g.token + "\\middle.txt";
    const std::string after = "%Windows%\\" + g.token + "\\after.txt";
    g.Package(middle, "between the faults");
    g.Package(after, "after the faults");
    struct Registration {
        const char* name;
        const char* result;  // in the action's log line
    };
    const Registration registrations[] = {
        {"av", "result: failed (error 0xC0000005"},
        {"msvc", "result: failed (error 0xE06D7363"},
        {"overflow", "result: failed (error 0xC00000FD"},
        {"catch", "result: applied"},
        {"div", "result: failed (error 0xC0000094"},
        {"raise", "result: failed (error 0xE0474441"},
        {"ok", "result: applied"},
    };
    ScriptBuilder script;
    script.Directory(before);
    std::vector<std::string> expectedMarks;
    for (const Registration& r : registrations) {
        const std::string dll = std::string("guard_") + r.name + ".dll";
        ASSERT_TRUE(CopyProgram("guardcases.dll", g.game.dir() + dll));
        std::unique_ptr<CDllRegisterAction> action(new CDllRegisterAction());
        action->dllPath = "%WorkPath%\\" + dll;
        script.Add(std::move(action));
        if (std::string(r.name) == "overflow")
            script.FileEx("", middle);
        expectedMarks.push_back(r.name);
        if (std::string(r.result) == "result: applied")
            expectedMarks.push_back(std::string(r.name) + " done");
    }
    script.FileEx("", after);
    g.WriteScript(script.Bytes());

    ASSERT_NO_FATAL_FAILURE(g.LaunchLogged());

    std::vector<std::string> marks;
    for (const RegMark& mark : ReadRegMarks(g.game.dir()))
        marks.push_back(mark.what);
    EXPECT_EQ(expectedMarks, marks);
    EXPECT_TRUE(Exists(g.windows + g.token + "_dir"));
    EXPECT_EQ("between the faults", ReadFileBytes(g.windows + g.token + "\\middle.txt"));
    EXPECT_EQ("after the faults", ReadFileBytes(g.windows + g.token + "\\after.txt"));

    ASSERT_TRUE(g.game.WaitForGameStart(10000));
    EXPECT_EQ(1u, g.game.GameEvents().size());

    std::string log;
    for (const std::string& name : FilesIn(g.game.dir() + "Log"))
        log += ReadFileBytes(g.game.dir() + "Log\\" + name);
    EXPECT_EQ(std::string::npos, log.find("Exception")) << log;
    // Action 0 is the folder; the file between the faults follows the overflow.
    int n = 1;
    for (const Registration& r : registrations) {
        EXPECT_NE(std::string::npos, ActionLine(log, n).find(r.result)) << r.name << "\n" << log;
        n += std::string(r.name) == "overflow" ? 2 : 1;
    }
    EXPECT_NE(std::string::npos, ActionLine(log, 4).find("result: applied")) << log;
    EXPECT_NE(std::string::npos, ActionLine(log, n).find("result: applied")) << log;
}

}  // namespace
