// A sealed package seen from outside: a launcher stamped with its
// manifest's digest, started as a player (/asinvoker) so that the work goes
// to the elevated process. Installers run from a checked copy in a folder
// of their own, and nothing that differs from the package is used.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "base/Sha256.h"
#include "common/DeployScript.h"
#include "common/PackageSealing.h"
#include "common/RegMark.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "deploy/PackageManifest.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryActions.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "launch/RegistrationRecord.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const DWORD kLimitMs = 60000;
const unsigned int kHklm = 0x80000002u;

// One component whose installer is missing, and a script that writes an
// HKLM value, places a package copy below the Windows folder and registers
// a library of the game folder.
class SealedGame {
public:
    // extra is added to the installer's command line.
    explicit SealedGame(const std::string& name, const std::string& extra = std::string()) : game(name) {
        static int counter = 0;
        work = game.dir();
        RemoveTrailingBackslash(work);
        token = Format("sealed_%lu_%d", GetCurrentProcessId(), ++counter);
        key = "SOFTWARE\\LornTests\\" + token;
        marker = game.dir() + "runtime.done";
        copyTarget = GetWindowsDir() + token + "\\copy.dat";
        game.WriteList("[ModuleName]\r\n1=Runtime\r\n[Runtime]\r\ntype=filefind\r\npath=" + marker +
                       "\r\nexe=redist\\fake_installer.exe\r\nparameter=/create=" + marker +
                       " /logdir=" + game.dir() + "redist\\" + extra + "\r\n");
        game.WriteStart("game.exe", "");
        EXPECT_TRUE(CreateDirectories(game.dir() + "dll"));
        EXPECT_TRUE(CopyProgram("regmark.dll", game.dir() + "dll\\regmark.dll"));
        const std::string copy = GetPackagePath(work, "%Windows%\\" + token + "\\copy.dat");
        EXPECT_TRUE(CreateDirectories(GetFileDir(copy)));
        EXPECT_TRUE(WriteFileBytes(copy, "the publisher's data"));
        WriteScript(false);
    }
    ~SealedGame() {
        DeleteRegKeyTree(HKEY_LOCAL_MACHINE, key);
        DeleteRegKeyTree(HKEY_LOCAL_MACHINE, RegistrationKeyPath(work));
        RemoveTree(GetWindowsDir() + token);
    }

    void WriteScript(bool extraRecord) {
        ScriptBuilder script;
        script.RegKey(kHklm, key).RegText(kHklm, key, "Version", "1");
        script.File("%Windows%\\" + token + "\\copy.dat");
        std::unique_ptr<CDllRegisterAction> dll(new CDllRegisterAction());
        dll->dllPath = "%WorkPath%\\dll\\regmark.dll";
        script.Add(std::move(dll));
        if (extraRecord)
            script.RegText(kHklm, key, "Planted", "yes");
        EXPECT_TRUE(CreateDirectories(work + "\\" + PACKAGE_FOLDER));
        EXPECT_TRUE(WriteFileBytes(work + "\\" + PACKAGE_SCRIPT_PATH, script.Bytes()));
    }

    // Writes the manifest of the files as they are now; stamps the launcher
    // with its digest when stamp is true.
    void Seal(bool stamp) {
        const std::string digest = testseal::WriteFolderManifest(
            work, {"lornRun.ini", "Start.ini", "System32File_2\\reg.lorn", "redist\\fake_installer.exe",
                   "dll\\regmark.dll", "System32File_2\\%Windows%\\" + token + "\\copy.dat"});
        ASSERT_FALSE(digest.empty());
        if (stamp) {
            ASSERT_TRUE(testseal::StampLauncher(game.dir() + "launcher.exe", digest));
        }
    }

    // One launch as a player, to its end and the game's start.
    void Launch() {
        ASSERT_TRUE(game.Start(std::string(), "/asinvoker /log"));
        ASSERT_TRUE(game.WaitForExit(kLimitMs));
        ASSERT_TRUE(game.WaitForGameStart(10000));
    }

    std::string Value(const char* name) const { return RegTextOf(HKEY_LOCAL_MACHINE, key, name); }
    size_t Registrations() const { return CountRegistrations(game.dir() + "dll\\"); }
    std::string LogText() const { return game.LaunchLogText(); }

    GameFolder game;
    std::string work;
    std::string token;
    std::string key;
    std::string marker;
    std::string copyTarget;

};

bool AppendByte(const std::string& path) {
    return WriteFileBytes(path, ReadFileBytes(path) + "x");
}

}  // namespace

TEST(Sealed, AFirstStartRunsTheInstallerFromACheckedCopyAndLeavesNoCopyBehind) {
    SealedGame g("sealed_first");
    g.Seal(true);
    g.Launch();

    const std::vector<FixtureEvent> runs = g.game.InstallerEvents();
    ASSERT_EQ(2u, runs.size()) << g.LogText();
    // The copy ran, from a folder of its own below the machine's program
    // data; the folder is gone.
    const std::string& line = runs[0].commandLine;
    const size_t at = line.find("\\lorn-payload-");
    ASSERT_NE(std::string::npos, at) << line;
    const std::string copy = line.substr(1, line.find('"', 1) - 1);
    EXPECT_EQ(std::string::npos, copy.find(g.work)) << line;
    // Started in the game folder, as an installer always is.
    std::string cwd = runs[0].cwd;
    RemoveTrailingBackslash(cwd);
    EXPECT_EQ(g.work, cwd);
    EXPECT_FALSE(Exists(copy));
    EXPECT_FALSE(Exists(line.substr(1, line.find('\\', at + 1) - 1))) << "the cache is left";

    EXPECT_EQ("1", g.Value("Version"));
    EXPECT_EQ("the publisher's data", ReadFileBytes(g.copyTarget));
    EXPECT_EQ(1u, g.Registrations());
    EXPECT_EQ(1u, g.game.GameEvents().size());
    EXPECT_NE(std::string::npos,
              g.LogText().find("package: verified against System32File_2\\manifest.txt (6 files)"))
        << g.LogText();
}

TEST(Sealed, AnUnstampedLauncherRunsTheGameFoldersFilesAndSaysSo) {
    SealedGame g("sealed_unstamped");
    g.Seal(false);
    g.Launch();

    const std::vector<FixtureEvent> runs = g.game.InstallerEvents();
    ASSERT_EQ(2u, runs.size());
    EXPECT_NE(std::string::npos, runs[0].commandLine.find(g.work + "\\redist\\fake_installer.exe"));
    EXPECT_EQ("1", g.Value("Version"));
    EXPECT_EQ(1u, g.Registrations());
    EXPECT_NE(std::string::npos,
              g.LogText().find("package: the payloads were not verified (the launcher carries no stamp)"))
        << g.LogText();
}

// Each tampering between the build and a first start: what it touched is
// not used with rights, the log names it, the rest is applied and the game
// starts once.
TEST(Sealed, WhatWasTamperedWithIsNotUsedAndTheRestIsApplied) {
    struct Case {
        const char* name;
        std::function<void(SealedGame&)> tamper;
        bool installer, value, copy, registered;
        const char* logged;
    };
    const Case cases[] = {
        {"installer", [](SealedGame& g) { ASSERT_TRUE(AppendByte(g.game.dir() + "redist\\fake_installer.exe")); },
         false, true, true, true, "fake_installer.exe does not match the package (its size differs): the installer is not run"},
        {"script_byte", [](SealedGame& g) {
             std::string bytes = ReadFileBytes(g.work + "\\" + PACKAGE_SCRIPT_PATH);
             const size_t at = bytes.rfind('1');
             ASSERT_NE(std::string::npos, at);
             bytes[at] = '2';
             ASSERT_TRUE(WriteFileBytes(g.work + "\\" + PACKAGE_SCRIPT_PATH, bytes));
         },
         true, false, false, false, "reg.lorn does not match the package (its bytes differ)"},
        {"script_record", [](SealedGame& g) { g.WriteScript(true); },
         true, false, false, false, "reg.lorn does not match the package (its size differs)"},
        {"library", [](SealedGame& g) { ASSERT_TRUE(AppendByte(g.game.dir() + "dll\\regmark.dll")); },
         true, true, true, false, "regmark.dll does not match the package (its size differs)"},
        {"copy", [](SealedGame& g) {
             ASSERT_TRUE(WriteFileBytes(GetPackagePath(g.work, "%Windows%\\" + g.token + "\\copy.dat"),
                                        "planted data!!!!!!!!"));
         },
         true, true, false, true, "copy.dat does not match the package (its bytes differ)"},
        {"manifest_edited", [](SealedGame& g) {
             ASSERT_TRUE(AppendByte(g.work + "\\" + PACKAGE_MANIFEST_PATH));
         },
         false, false, false, false, "is not the one the launcher was built with"},
        {"manifest_deleted", [](SealedGame& g) {
             ASSERT_TRUE(DeleteFileW(Wide(g.work + "\\" + PACKAGE_MANIFEST_PATH).c_str()));
         },
         false, false, false, false, "the manifest System32File_2\\manifest.txt is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealedGame g(std::string("sealed_") + c.name);
        g.Seal(true);
        c.tamper(g);
        g.Launch();
        const std::string log = g.LogText();
        EXPECT_EQ(c.installer ? 2u : 0u, g.game.InstallerEvents().size()) << log;
        EXPECT_EQ(c.value ? "1" : "<none>", g.Value("Version"));
        EXPECT_EQ("<none>", g.Value("Planted"));
        EXPECT_EQ(c.copy ? "the publisher's data" : "", ReadFileBytes(g.copyTarget));
        EXPECT_EQ(c.registered ? 1u : 0u, g.Registrations());
        EXPECT_EQ(1u, g.game.GameEvents().size());
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    }
}

// The game folder's installer swapped for other bytes while its checked
// copy runs: the copy keeps the publisher's bytes to its end, the swap is
// not refused (the folder is the player's), and the launch goes on as if
// nothing had happened.
TEST(Sealed, SwappingTheInstallerWhileItsCheckedCopyRunsChangesNothing) {
    const std::string imageLog = ScratchDir("sealed_swap_image") + "image.txt";
    SealedGame g("sealed_swap", " /delay=3000 /imageto=" + imageLog);
    const std::string installer = g.game.dir() + "redist\\fake_installer.exe";
    const std::string publisher = ReadFileBytes(installer);
    g.Seal(true);
    ASSERT_TRUE(g.game.Start(std::string(), "/asinvoker /log"));
    const DWORD begun = GetTickCount();
    while (g.game.InstallerEvents().empty() && GetTickCount() - begun < kLimitMs)
        Sleep(50);
    ASSERT_EQ(1u, g.game.InstallerEvents().size()) << g.LogText();
    ASSERT_TRUE(WriteFileBytes(installer + ".new", publisher + "planted"));
    EXPECT_TRUE(MoveFileExW(Wide(installer + ".new").c_str(), Wide(installer).c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
    ASSERT_TRUE(g.game.WaitForExit(kLimitMs));
    ASSERT_TRUE(g.game.WaitForGameStart(10000));

    EXPECT_EQ(Sha256Hex(publisher.data(), publisher.size()), ReadFileBytes(imageLog));
    EXPECT_EQ(2u, g.game.InstallerEvents().size());
    EXPECT_TRUE(Exists(g.marker));
    EXPECT_TRUE(ReadFileBytes(installer) == publisher + "planted") << "the swap was undone";
    EXPECT_EQ("1", g.Value("Version"));
    EXPECT_EQ(1u, g.Registrations());
    EXPECT_EQ(1u, g.game.GameEvents().size());
    EXPECT_EQ(std::string::npos, g.LogText().find("does not match")) << g.LogText();
}

// Work that rests only on a file that does not match is no reason to ask
// for rights: no elevated process starts.
TEST(Sealed, ATamperedLibraryAloneAsksForNothing) {
    SealedGame g("sealed_noask");
    g.Seal(true);
    g.Launch();
    ASSERT_EQ(1u, g.Registrations());
    RemoveTree(g.game.dir() + "Log");
    ASSERT_TRUE(AppendByte(g.game.dir() + "dll\\regmark.dll"));

    g.Launch();
    EXPECT_TRUE(g.game.WaitForGameStarts(2, 10000));
    const std::string log = g.LogText();
    EXPECT_NE(std::string::npos, log.find("rights: no work; not asked for: action ")) << log;
    EXPECT_NE(std::string::npos, log.find("regmark.dll does not match the package")) << log;
    EXPECT_EQ(1u, g.Registrations());
    EXPECT_EQ(2u, g.game.GameEvents().size());
}

// The publisher's road: lorntool builds the package, manifest and stamp
// included, and a first start as the player runs it with checked copies.
TEST(Sealed, APackageBuiltByLorntoolRunsFromCheckedCopiesOnAFirstStart) {
    GameFolder game("sealed_built");
    std::string work = game.dir();
    RemoveTrailingBackslash(work);
    const std::string token = Format("sealed_built_%lu", GetCurrentProcessId());
    const std::string key = "SOFTWARE\\LornTests\\" + token;
    const std::string marker = game.dir() + "runtime.done";
    const std::string project = ScratchDir("sealed_built_project");
    ASSERT_TRUE(WriteFileBytes(project + "data.txt", "the publisher's data"));
    // The publisher's files beside the project file, as the guide lays them out.
    for (const char* program : {"fake_installer.exe", "fake_game_gui.exe", "launcher.exe", "regmark.dll"})
        ASSERT_TRUE(CopyProgram(program, project + program)) << program;
    struct Cleanup {
        std::string key, folder;
        ~Cleanup() {
            DeleteRegKeyTree(HKEY_LOCAL_MACHINE, key);
            RemoveTree(folder);
        }
    } cleanup{key, GetWindowsDir() + token};
    const std::string toml =
        "[[component]]\nname = 'Runtime'\ndisplay = '" + std::string(u8"\u8FD0\u884C\u5E93") +
        "'\ntype = 'filefind'\npath = '" + marker +
        "'\nexe = 'redist\\fake_installer.exe'\nparameter = '/create=" + marker + " /logdir=" +
        game.dir() + "redist\\'\nsource = 'fake_installer.exe'\n\n"
        "[game]\nexe = 'game.exe'\nsource = 'fake_game_gui.exe'\n\n"
        "[launcher]\nsource = 'launcher.exe'\n\n"
        "[[content]]\nsource = 'regmark.dll'\npath = 'dll\\regmark.dll'\n\n"
        "[[record]]\ntype = 'RegKey'\nrootKey = 'HKLM'\nkeyPath = '" + key + "'\n\n"
        "[[record]]\ntype = 'RegValue'\nrootKey = 'HKLM'\nkeyPath = '" + key +
        "'\nvalueName = 'Version'\nvalueType = 'REG_SZ'\nvalueData = '1'\n\n"
        "[[record]]\ntype = 'File'\npath = '%Windows%\\" + token + "\\data.txt'\nsource = 'data.txt'\n\n"
        "[[record]]\ntype = 'DllRegister'\ndllPath = '%WorkPath%\\dll\\regmark.dll'\n";
    ASSERT_TRUE(WriteFileBytes(project + "game.toml", toml));
    const ToolOutput built = RunLorntool("build \"" + project + "game.toml\" -o \"" + work + "\"");
    ASSERT_LE(built.exitCode, 1u) << built.out;
    ASSERT_TRUE(Exists(work + "\\" + PACKAGE_MANIFEST_PATH)) << built.out;

    ASSERT_TRUE(game.Start(std::string(), "/asinvoker /log"));
    ASSERT_TRUE(game.WaitForExit(kLimitMs));
    ASSERT_TRUE(game.WaitForGameStart(10000));
    const std::string log = game.LaunchLogText();
    EXPECT_NE(std::string::npos, log.find("package: verified against")) << log;
    const std::vector<FixtureEvent> runs = game.InstallerEvents();
    ASSERT_EQ(2u, runs.size()) << log;
    EXPECT_NE(std::string::npos, runs[0].commandLine.find("\\lorn-payload-")) << runs[0].commandLine;
    EXPECT_EQ("1", RegTextOf(HKEY_LOCAL_MACHINE, key, "Version"));
    EXPECT_EQ("the publisher's data", ReadFileBytes(GetWindowsDir() + token + "\\data.txt"));
    EXPECT_EQ(1u, CountRegistrations(game.dir() + "dll\\"));
    EXPECT_EQ(1u, game.GameEvents().size());
}
