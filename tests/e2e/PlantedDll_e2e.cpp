// DLLs planted in the game folder under the names of the DLLs the launcher
// uses are never loaded into it: not at start-up, not while the deployment
// registers a package DLL, not when a crash is written. Each planted file
// is plantmark.dll, which notes every process that loads it.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "common/DeployScript.h"
#include "common/RegMark.h"
#include "common/TestUtil.h"
#include "deploy/DllActions.h"
#include "deploy/PathMacros.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const DWORD kLaunchLimitMs = 30000;

// What the launcher imports, and what it loads while it runs: common
// controls (and the theme library they load), the dump writer.
const char* const kPlanted[] = {
    "advapi32.dll", "kernel32.dll", "msvcrt.dll",   "shell32.dll", "shlwapi.dll",
    "user32.dll",   "comctl32.dll", "dbghelp.dll", "uxtheme.dll",
};

// Windows looks beside the program first for every DLL that is not a known
// DLL; Wine does so only for the DLLs it is told to take native first, which
// its registry says per program.
const char* const kNativeFirst[] = {"comctl32", "dbghelp", "uxtheme"};

// For its lifetime, programs named program (any folder) take these DLLs
// native first.
class NativeFirst {
public:
    explicit NativeFirst(const std::string& program)
        : key_("Software\\Wine\\AppDefaults\\" + program) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, (key_ + "\\DllOverrides").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot write " << key_;
            return;
        }
        for (const char* dll : kNativeFirst)
            RegSetValueExA(key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>("native,builtin"),
                           15);
        RegCloseKey(key);
    }
    ~NativeFirst() { SHDeleteKeyA(HKEY_CURRENT_USER, key_.c_str()); }

private:
    std::string key_;
};

void Plant(const std::string& dir) {
    for (const char* name : kPlanted)
        ASSERT_TRUE(CopyProgram("plantmark.dll", dir + name)) << name;
}

// "<planted name>|<program>" for every load of a planted DLL by program.
StringList LoadsBy(const std::string& dir, const std::string& program) {
    StringList loads;
    std::istringstream in(ReadFileBytes(dir + "plantmark.log"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t bar = line.find('|');
        if (bar != std::string::npos && line.compare(bar + 1, std::string::npos, program) == 0)
            loads.push_back(line);
    }
    return loads;
}

std::string Joined(const StringList& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(PlantedDlls, ABareNameFindsThePlantedCopy) {
    // The test's own control: a program that loads by bare name takes the
    // planted copy beside it, and the copy leaves its mark.
    GameFolder game("planted-control");
    Plant(game.dir());
    const std::string exe = game.dir() + "load_by_name.exe";
    ASSERT_TRUE(CopyProgram("load_by_name.exe", exe));
    const char* names[] = {"dbghelp.dll", "comctl32.dll"};
    for (const char* name : names) {
        NativeFirst nativeFirst("load_by_name.exe");
        ProcessResult run = RunProcess("\"" + exe + "\" " + name, game.dir(), 30000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(0u, run.exitCode) << name;
    }
    EXPECT_EQ((StringList{"dbghelp.dll|" + exe, "comctl32.dll|" + exe}), LoadsBy(game.dir(), exe));
}

TEST(PlantedDlls, OrdinaryLaunch) {
    GameFolder game("planted-launch");
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "");
    Plant(game.dir());
    NativeFirst nativeFirst("launcher.exe");

    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
    const StringList loads = LoadsBy(game.dir(), game.dir() + "launcher.exe");
    ASSERT_TRUE(game.WaitForGameStart(10000))
        << "launcher exit code " << std::hex << game.ExitCode() << "\n" << Joined(loads);
    EXPECT_EQ(1u, game.GameEvents().size());
    EXPECT_TRUE(loads.empty()) << Joined(loads);
}

TEST(PlantedDlls, DeploymentRegistersByFullPathOnly) {
    GameFolder game("planted-deploy");
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "");
    Plant(game.dir());
    std::string work = game.dir();
    RemoveTrailingBackslash(work);
    const std::string token = Format("planted_%lu", GetCurrentProcessId());
    const std::string windows = GetWindowsDir();

    // The package DLL in a folder of its own, registered by full path; two
    // records whose paths are relative after expansion, each naming a copy
    // that the current folder or the search path would find.
    ASSERT_TRUE(CreateDirectories(game.dir() + "dll12"));
    ASSERT_TRUE(CreateDirectories(game.dir() + "dll13"));
    ASSERT_TRUE(CopyProgram("regmark.dll", game.dir() + "dll12\\regmark.dll"));
    ASSERT_TRUE(CopyProgram("regmark.dll", game.dir() + "dll13\\regmark.dll"));
    ASSERT_TRUE(CopyProgram("regmark.dll", game.dir() + "regmark.dll"));
    ScriptBuilder script;
    const char* paths[] = {"%WorkPath%\\dll12\\regmark.dll", "dll13\\regmark.dll", "regmark.dll"};
    for (const char* path : paths) {
        std::unique_ptr<CDllRegisterAction> action(new CDllRegisterAction());
        action->dllPath = path;
        script.Add(std::move(action));
    }
    script.Directory("%Windows%\\" + token);
    ASSERT_TRUE(CreateDirectories(work + "\\" + PACKAGE_FOLDER));
    ASSERT_TRUE(WriteFileBytes(work + "\\" + PACKAGE_FOLDER + "\\reg.lorn", script.Bytes()));

    {
        NativeFirst nativeFirst("launcher.exe");
        ASSERT_TRUE(game.Start());
        ASSERT_TRUE(game.WaitForExit(kLaunchLimitMs));
    }
    ASSERT_TRUE(game.WaitForGameStart(10000));
    const std::string launcher = game.dir() + "launcher.exe";
    std::vector<RegMark> marks = ReadRegMarks(game.dir() + "dll12\\");
    ASSERT_EQ(1u, marks.size());
    EXPECT_EQ(launcher, marks[0].program);
    EXPECT_TRUE(ReadRegMarks(game.dir() + "dll13\\").empty()) << "a relative path was loaded";
    EXPECT_TRUE(ReadRegMarks(game.dir()).empty()) << "a bare name was searched for";
    EXPECT_TRUE(Exists(windows + token)) << "the records after the skipped ones ran";
    RemoveDirectoryA((windows + token).c_str());
    const StringList loads = LoadsBy(game.dir(), launcher);
    EXPECT_TRUE(loads.empty()) << Joined(loads);
}

TEST(PlantedDlls, CrashReport) {
    GameFolder game("planted-crash");
    Plant(game.dir());
    // The crash fixture in the launcher's place: the same crash handler.
    const std::string exe = game.dir() + "launcher.exe";
    ASSERT_TRUE(CopyProgram("crash_child.exe", exe));
    ProcessResult run;
    {
        NativeFirst nativeFirst("launcher.exe");
        run = RunProcess("\"" + exe + "\" av", game.dir(), 30000);
    }
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0xC0000005u, run.exitCode);

    StringList dumps, logs;
    FindFiles(game.dir() + "Log", "*.dmp", false, dumps);
    FindFiles(game.dir() + "Log", "*.log", false, logs);
    ASSERT_EQ(1u, dumps.size());
    EXPECT_GT(ReadFileBytes(dumps[0]).size(), 0u);
    ASSERT_EQ(1u, logs.size());
    EXPECT_NE(std::string::npos, ReadFileBytes(logs[0]).find("Create MiniDumpFile " + dumps[0]))
        << ReadFileBytes(logs[0]);
    const StringList loads = LoadsBy(game.dir(), exe);
    EXPECT_TRUE(loads.empty()) << Joined(loads);
}

}  // namespace
