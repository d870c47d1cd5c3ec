// Rights only when there is work, seen from outside. Each launch is started
// with /asinvoker, as a player without an administrator's token runs it
// (Wine gives every program full rights): the launcher decides, starts
// itself again through "runas" for the work, and starts the game itself.
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "base/Gbk.h"
#include "launch/Ledger.h"
#include "launch/RegistrationRecord.h"
#include "base/Handles.h"
#include "common/DeployScript.h"
#include "common/DialogWatch.h"
#include "common/RegMark.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "deploy/PackageLayout.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryActions.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "res/Texts.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const DWORD kLimitMs = 60000;
const char kName[] = u8"\u8FD0\u884C\u5E93";  // 运行库
const unsigned int kHklm = 0x80000002u;

unsigned long long FileTimeValue(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The launcher processes that one process starts, watched from another
// thread while it runs: each is kept open, so its end can be read after.
class ChildWatch {
public:
    explicit ChildWatch(DWORD parent) : parent_(parent), thread_([this] { Run(); }) {}
    ~ChildWatch() { Stop(); }

    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    size_t Count() const { return children_.size(); }
    DWORD Pid(size_t i) const { return pids_[i]; }
    HANDLE Process(size_t i) const { return children_[i].get(); }
    // When the child ended, in 100 ns units since 1601; 0 while it runs.
    unsigned long long EndTime(size_t i) const {
        FILETIME created, ended, kernel, user;
        if (WaitForSingleObject(children_[i].get(), 0) != WAIT_OBJECT_0 ||
            !GetProcessTimes(children_[i].get(), &created, &ended, &kernel, &user))
            return 0;
        return FileTimeValue(ended);
    }

private:
    void Run() {
        while (!stop_) {
            Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
            PROCESSENTRY32W entry = {};
            entry.dwSize = sizeof(entry);
            for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
                 more = Process32NextW(snapshot.get(), &entry)) {
                if (entry.th32ParentProcessID != parent_ ||
                    lstrcmpiW(entry.szExeFile, L"launcher.exe") != 0 || Known(entry.th32ProcessID))
                    continue;
                Handle child(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         entry.th32ProcessID));
                if (child) {
                    pids_.push_back(entry.th32ProcessID);
                    children_.push_back(std::move(child));
                }
            }
            Sleep(5);
        }
    }
    bool Known(DWORD pid) const {
        for (DWORD known : pids_)
            if (known == pid)
                return true;
        return false;
    }

    DWORD parent_;
    std::atomic<bool> stop_{false};
    std::vector<DWORD> pids_;
    std::vector<Handle> children_;
    std::thread thread_;
};

// A game folder with one component whose installer takes a while, and a
// script that writes an HKLM value and registers a library in process.
class RightsGame {
public:
    explicit RightsGame(const std::string& name, const char* launcher = "launcher.exe")
        : game(name) {
        key = Format("SOFTWARE\\LornTests\\%lu_rights_%s", GetCurrentProcessId(), name.c_str());
        marker = game.dir() + "runtime.dll";
        if (strcmp(launcher, "launcher.exe") != 0) {
            EXPECT_TRUE(CopyProgram(launcher, game.dir() + "launcher.exe"));
        }
        game.WriteList("[ModuleName]\r\n1=Runtime\r\n[Runtime]\r\ntype=filefind\r\npath=" + marker +
                       "\r\nexe=redist\\fake_installer.exe\r\nparameter=/create=" + marker +
                       " /delay=1500\r\n[ChineseName]\r\nRuntime=" + kName + "\r\n");
        game.WriteStart("game.exe", "-window");
        EXPECT_TRUE(CreateDirectories(game.dir() + "dll"));
        EXPECT_TRUE(CopyProgram("regmark.dll", game.dir() + "dll\\regmark.dll"));
        WriteScript("1");
    }
    ~RightsGame() {
        DeleteRegKeyTree(HKEY_LOCAL_MACHINE, key);
        DeleteRegKeyTree(HKEY_LOCAL_MACHINE, RegistrationKeyPath(game.dir()));
    }

    void WriteScript(const std::string& version) {
        ScriptBuilder script;
        script.RegKey(kHklm, key).RegText(kHklm, key, "Version", version);
        std::unique_ptr<CDllRegisterAction> dll(new CDllRegisterAction());
        dll->dllPath = "%WorkPath%\\dll\\regmark.dll";
        script.Add(std::move(dll));
        const std::string folder = game.dir() + PACKAGE_FOLDER;
        EXPECT_TRUE(CreateDirectories(folder));
        EXPECT_TRUE(WriteFileBytes(folder + "\\reg.lorn", script.Bytes()));
    }

    // One launch to its end, the launcher processes it started watched; the
    // dialog's status texts when watch is true.
    void Launch(const std::string& arguments, bool watch = false) {
        children.reset();
        status.clear();
        ASSERT_TRUE(game.Start(std::string(), arguments));
        children.reset(new ChildWatch(game.Pid()));
        if (watch)
            status = game.WatchStatus(kLimitMs);
        EXPECT_TRUE(game.WaitForExit(kLimitMs));
        // A child outlives its first process by at most a tick.
        for (size_t i = 0; i < children->Count(); ++i)
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(children->Process(i), 10000));
        children->Stop();
    }

    std::string Version() const { return RegTextOf(HKEY_LOCAL_MACHINE, key, "Version"); }
    // Registrations the library has seen.
    size_t Registrations() const { return CountRegistrations(game.dir() + "dll\\"); }
    // The launch log's lines that start with heading, after the time,
    // level and thread.
    StringList LogLines(const std::string& heading) const { return game.LaunchLogLines(heading); }

    GameFolder game;
    std::string key;
    std::string marker;
    std::unique_ptr<ChildWatch> children;
    StringList status;
};

TEST(Rights, AskedOnlyWhenThereIsWorkAndTheGameRunsWithThePlayersRights) {
    RightsGame g("rights");

    // First start: a missing component, a script never applied.
    g.Launch("/asinvoker /log");
    ASSERT_EQ(1u, g.children->Count()) << "one elevated process for the work";
    const DWORD child = g.children->Pid(0);
    std::vector<FixtureEvent> installer = g.game.InstallerEvents();
    ASSERT_EQ(2u, installer.size());
    EXPECT_EQ(child, installer[0].parent) << "the elevated process ran the installer";
    ASSERT_TRUE(g.game.WaitForGameStart(10000));
    std::vector<FixtureEvent> started = g.game.GameEvents();
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ(g.game.Pid(), started[0].parent) << "the first process started the game";
    EXPECT_GT(started[0].time, g.children->EndTime(0)) << "after the elevated process ended";
    EXPECT_EQ("\"" + g.game.dir() + "game.exe\" -window", started[0].commandLine);
    EXPECT_EQ("1", g.Version());
    EXPECT_EQ(1u, g.Registrations());
    const StringList rights = g.LogLines("rights: ");
    ASSERT_EQ(2u, rights.size()) << "one line from each process";
    EXPECT_EQ("rights: work not decided; asked: no, this is the elevated process started for the "
              "work; game: left to the first process",
              rights[0]);
    EXPECT_EQ(std::string("rights: work; component: 1 (") + kName +
                  ") is missing; change: action 0: the key is missing; registration: action 2: "
                  "not applied for this script and its libraries yet; asked: yes, granted, the "
                  "elevated process did the work; game: by this process, with the player's rights",
              rights[1]);

    // Second start: nothing to do, no second process, the installed texts.
    g.Launch("/asinvoker", true);
    EXPECT_EQ(0u, g.children->Count());
    // The texts seen, in order (the last one may stand too briefly to see).
    ASSERT_FALSE(g.status.empty());
    EXPECT_EQ(Format(texts::kInstalledFormat, kName), g.status[0]);
    for (const std::string& text : g.status)
        EXPECT_NE(Format(texts::kInstallingFormat, kName), text);
    ASSERT_TRUE(WaitForFile(g.game.dir() + "game.log", 10000));
    for (DWORD start = GetTickCount(); g.game.GameEvents().size() < 2 && GetTickCount() - start < 10000;)
        Sleep(20);
    EXPECT_EQ(2u, g.game.GameEvents().size());
    EXPECT_EQ(1u, g.Registrations());

    // Each change brings the elevated process back; the registration runs
    // again only for a changed script or library.
    struct Change {
        const char* name;
        std::function<void()> make;
        const char* version;
        size_t registrations;
    };
    const Change changes[] = {
        {"a value changed on the machine",
         [&] {
             HKEY k = nullptr;
             ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(g.key).c_str(), 0,
                                                    KEY_SET_VALUE, &k));
             RegSetValueExW(k, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
             RegCloseKey(k);
         },
         "1", 1},
        {"the script changed by one value", [&] { g.WriteScript("2"); }, "2", 2},
        {"the library replaced",
         [&] {
             const std::string dll = g.game.dir() + "dll\\regmark.dll";
             ASSERT_TRUE(WriteFileBytes(dll, ReadFileBytes(dll) + "another build"));
         },
         "2", 3},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        c.make();
        g.Launch("/asinvoker");
        EXPECT_EQ(1u, g.children->Count());
        EXPECT_EQ(c.version, g.Version());
        EXPECT_EQ(c.registrations, g.Registrations());
    }
    EXPECT_EQ(2u, g.game.InstallerEvents().size()) << "the component stayed installed";
}

// A registration that fails with rights, in process or through regsvr32
// (whose failure is its exit code), is recorded as failed for this script
// and library: the next start asks for nothing and starts the game; a
// changed library brings the elevated process back to try again.
TEST(Rights, AFailedRegistrationAsksNoMoreUntilItsLibraryChanges) {
    RightsGame g("failing");
    const std::string dll = g.game.dir() + "dll\\";
    ASSERT_TRUE(CopyProgram("guardcases.dll", dll + "guard_fail.dll"));
    ASSERT_TRUE(CopyProgram("guardcases.dll", dll + "fail.dll"));
    ScriptBuilder script;
    std::unique_ptr<CDllRegisterAction> inProcess(new CDllRegisterAction());
    inProcess->dllPath = "%WorkPath%\\dll\\guard_fail.dll";
    script.Add(std::move(inProcess));
    std::unique_ptr<CRegsvrCommandAction> regsvr(new CRegsvrCommandAction());
    regsvr->program = "regsvr32";
    regsvr->parameters = "/s \"" + dll + "fail.dll\"";
    script.Add(std::move(regsvr));
    ASSERT_TRUE(WriteFileBytes(g.game.dir() + PACKAGE_SCRIPT_PATH, script.Bytes()));
    const auto attempts = [&] {
        size_t count = 0;
        for (const RegMark& mark : ReadRegMarks(dll))
            count += mark.what == "fail";
        return count;
    };

    g.Launch("/asinvoker /log");
    EXPECT_EQ(1u, g.children->Count());
    EXPECT_EQ(2u, attempts());
    // The elevated process's line; the player's says it left the record to it.
    const StringList actions = g.LogLines("action 1: ");
    ASSERT_EQ(2u, actions.size());
    EXPECT_NE(std::string::npos, actions[0].find("; result: failed (exit code ")) << actions[0];
    EXPECT_EQ(std::string::npos, actions[0].find("(exit code 0)")) << actions[0];
    // Neither counts as done; both as failed.
    const RegistrationPrint recorded = ReadRecordedRegistrations(g.game.dir());
    EXPECT_FALSE(recorded.script.empty());
    EXPECT_TRUE(recorded.libraries.empty());
    StringList failed;
    for (const auto& library : recorded.failed)
        failed.push_back(library.first);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ((StringList{dll + "fail.dll", dll + "guard_fail.dll"}), failed);

    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        RemoveTree(g.game.dir() + "Log");
        g.Launch("/asinvoker /log");
        EXPECT_EQ(0u, g.children->Count()) << "asked again";
        EXPECT_TRUE(g.game.WaitForGameStarts(start, 10000));
        EXPECT_EQ(2u, attempts());
        const StringList rights = g.LogLines("rights: ");
        ASSERT_EQ(1u, rights.size());
        EXPECT_EQ(0u, rights[0].find("rights: no work; registration failed before: action 0: failed on ")) << rights[0];
        EXPECT_NE(std::string::npos, rights[0].find(", tried again when the script or the library changes, or on /repair;"))
            << rights[0];
    }

    ASSERT_TRUE(WriteFileBytes(dll + "guard_fail.dll", ReadFileBytes(dll + "guard_fail.dll") + "rebuilt"));
    g.Launch("/asinvoker");
    EXPECT_EQ(1u, g.children->Count()) << "a changed library is tried again";
    EXPECT_EQ(4u, attempts());
}

// A file record whose target is in use fails with rights at every try: it
// is recorded as failed for this script and package copy, and the next
// start asks nothing; a changed package copy is tried again, and copied
// once the file is free.
TEST(Rights, AFileInUseAsksNoMoreUntilItsPackageCopyChanges) {
    RightsGame g("busyfile");
    const std::string name = Format("lorn_busy_%lu.dll", GetCurrentProcessId());
    const std::string target = GetWindowsDir() + name;
    const std::string copy =
        GetPackagePath(g.game.dir().substr(0, g.game.dir().size() - 1), "%Windows%\\" + name);
    ASSERT_TRUE(CreateDirectories(GetFileDir(copy)) && WriteFileBytes(copy, "our build"));
    ASSERT_TRUE(WriteFileBytes(target, "in use"));
    ScriptBuilder script;
    script.File("%Windows%\\" + name);
    ASSERT_TRUE(WriteFileBytes(g.game.dir() + PACKAGE_SCRIPT_PATH, script.Bytes()));
    {
        // Another program holds the file, sharing it with nobody.
        FileHandle held(CreateFileW(Wide(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        g.Launch("/asinvoker /log");
        EXPECT_EQ(1u, g.children->Count());
        const StringList actions = g.LogLines("action 0: ");
        ASSERT_FALSE(actions.empty());
        EXPECT_NE(std::string::npos, actions[0].find("; result: failed (error 32")) << actions[0];

        RemoveTree(g.game.dir() + "Log");
        g.Launch("/asinvoker /log");
        EXPECT_EQ(0u, g.children->Count()) << "asked again";
        EXPECT_TRUE(g.game.WaitForGameStarts(2, 10000));
        const StringList rights = g.LogLines("rights: ");
        ASSERT_EQ(1u, rights.size());
        EXPECT_EQ(0u, rights[0].find("rights: no work; file failed before: action 0: failed on "))
            << rights[0];
        EXPECT_NE(std::string::npos,
                  rights[0].find(", tried again when the script or the package file changes, or on /repair;"))
            << rights[0];
    }
    EXPECT_EQ("in use", ReadFileBytes(target));
    ASSERT_TRUE(WriteFileBytes(copy, "our next build"));
    g.Launch("/asinvoker");
    EXPECT_EQ(1u, g.children->Count()) << "a changed package copy is tried again";
    EXPECT_EQ("our next build", ReadFileBytes(target));
    RemoveLedger(g.game.dir());
    DeleteFileW(Wide(target).c_str());
}

// A key whose security refuses the player is there all the same: a
// regread component that names it is installed, and a key record for it
// changes nothing; neither asks for rights.
TEST(Rights, AKeyThatRefusesThePlayerCountsAsThere) {
    GameFolder game("lockedkey");
    const std::string key = Format("SOFTWARE\\LornTests\\%lu_locked", GetCurrentProcessId());
    {
        RegKey created;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, created.put(), nullptr));
        PSECURITY_DESCRIPTOR onlySystem = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;KA;;;SY)", SDDL_REVISION_1, &onlySystem, nullptr));
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetKeySecurity(created.get(), DACL_SECURITY_INFORMATION, onlySystem));
        LocalFree(onlySystem);
    }
    RegKey probe;
    ASSERT_EQ(ERROR_ACCESS_DENIED,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_READ, probe.put()));
    game.WriteList("[ModuleName]\r\n1=Locked\r\n[Locked]\r\ntype=regread\r\npath=" + key +
                   "\r\nexe=redist\\fake_installer.exe\r\nparameter=\r\n");
    game.WriteStart("game.exe", "");
    ScriptBuilder script;
    script.RegKey(kHklm, key);
    ASSERT_TRUE(CreateDirectories(game.dir() + PACKAGE_FOLDER));
    ASSERT_TRUE(WriteFileBytes(game.dir() + PACKAGE_SCRIPT_PATH, script.Bytes()));

    ASSERT_TRUE(game.Start(std::string(), "/asinvoker /log"));
    ChildWatch children(game.Pid());
    EXPECT_TRUE(game.WaitForExit(kLimitMs));
    children.Stop();
    EXPECT_EQ(0u, children.Count()) << "rights asked";
    EXPECT_TRUE(game.WaitForGameStart(10000));
    EXPECT_TRUE(game.InstallerEvents().empty()) << "the installer ran";
    bool installed = false;
    for (const std::string& line : game.LaunchLogLines())
        installed = installed || (line.compare(0, 12, "component 1:") == 0 &&
                                  line.find("verdict: installed") != std::string::npos);
    EXPECT_TRUE(installed);

    // As its owner, this process may give the key its access back.
    RegKey owned;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, WRITE_DAC, owned.put()) ==
        ERROR_SUCCESS) {
        PSECURITY_DESCRIPTOR everyone = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                 &everyone, nullptr)) {
            RegSetKeySecurity(owned.get(), DACL_SECURITY_INFORMATION, everyone);
            LocalFree(everyone);
        }
        owned.reset();
    }
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, key);
}

// /repair asks for rights with nothing changed, and the elevated process
// applies the whole script and registers every library again; installed
// components stay as they are.
TEST(Rights, RepairRegistersAgainWithNothingChanged) {
    RightsGame g("repair");
    g.Launch("/asinvoker");
    ASSERT_EQ(1u, g.Registrations());
    g.Launch("/asinvoker");
    ASSERT_EQ(0u, g.children->Count());

    RemoveTree(g.game.dir() + "Log");
    g.Launch("/asinvoker /repair /log");
    EXPECT_EQ(1u, g.children->Count());
    EXPECT_EQ(2u, g.Registrations());
    EXPECT_EQ("1", g.Version());
    EXPECT_EQ(2u, g.game.InstallerEvents().size()) << "the installed component was installed again";
    const StringList rights = g.LogLines("rights: ");
    ASSERT_EQ(2u, rights.size());
    EXPECT_NE(std::string::npos,
              rights[1].find("rights: work; registration: /repair: the whole script and every "
                             "registration again; asked: yes, granted"))
        << rights[1];
}

TEST(Rights, DeclinedOrFailedTheWorkIsDoneWithThePlayersRights) {
    struct Case {
        const char* name;
        const char* runas;  // what the stand-in for the prompt does
        const char* asked;
    };
    const Case cases[] = {
        {"declined", "declined",
         "asked: yes, declined, the work is done here with the player's rights"},
        {"failing", "failing",
         "asked: yes, granted, the elevated process failed (error 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RightsGame g(std::string("rights-") + c.name, "launcher_runas.exe");
        SetEnvironmentVariableW(L"LORN_RUNAS", Wide(c.runas).c_str());
        g.Launch("/asinvoker /log");
        SetEnvironmentVariableW(L"LORN_RUNAS", nullptr);
        EXPECT_EQ(0u, g.children->Count());
        std::vector<FixtureEvent> installer = g.game.InstallerEvents();
        ASSERT_EQ(2u, installer.size());
        EXPECT_EQ(g.game.Pid(), installer[0].parent) << "installed by the first process";
        ASSERT_TRUE(g.game.WaitForGameStart(10000));
        Sleep(300);
        EXPECT_EQ(1u, g.game.GameEvents().size());
        // Wine's rights let the script through even here.
        EXPECT_EQ("1", g.Version());
        const StringList rights = g.LogLines("rights: ");
        ASSERT_EQ(1u, rights.size());
        EXPECT_NE(std::string::npos, rights[0].find(c.asked)) << rights[0];
        // Not a run with full rights: nothing is recorded.
        RegKey record;
        EXPECT_NE(ERROR_SUCCESS,
                  RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(RegistrationKeyPath(g.game.dir())).c_str(),
                                0, KEY_READ, record.put()));
    }
}

TEST(Rights, ClosingEitherDialogWhileTheWorkRunsStartsNothing) {
    for (const bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "the first process's dialog" : "the elevated process's dialog");
        RightsGame g(closeFirst ? "rights-close-first" : "rights-close-child");
        ASSERT_TRUE(g.game.Start(std::string(), "/asinvoker"));
        ChildWatch children(g.game.Pid());
        // The elevated process has its installer running.
        ASSERT_TRUE(WaitForFile(g.game.dir() + "redist\\installer.log", kLimitMs));
        ASSERT_EQ(1u, children.Count());
        const HWND dialog = FindProcessDialog(closeFirst ? g.game.Pid() : children.Pid(0));
        ASSERT_NE(nullptr, dialog);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_TRUE(g.game.WaitForExit(10000));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(children.Process(0), 10000));
        children.Stop();
        DWORD code = 0;
        GetExitCodeProcess(children.Process(0), &code);
        EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), code);
        // The installer is left to finish; no script, no game follows it.
        for (DWORD start = GetTickCount();
             g.game.InstallerEvents().size() < 2 && GetTickCount() - start < 10000;)
            Sleep(50);
        EXPECT_EQ(2u, g.game.InstallerEvents().size());
        Sleep(500);
        EXPECT_FALSE(Exists(g.game.dir() + "game.log"));
        EXPECT_EQ("<none>", g.Version());
    }
}

}  // namespace

namespace {

// The elevated process works in a folder of its own (the system folder),
// not in the current directory the player's side started it in: a library
// a regsvr32 record names without a folder is not found there.
TEST(Rights, TheElevatedProcessWorksInAFolderOfItsOwn) {
    GameFolder game("cwd");
    const std::string player = ScratchDir("rights-cwd");
    ASSERT_TRUE(CopyProgram("regmark.dll", player + "regmark.dll"));
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "");
    // Start.ini is read from the current directory, so the player's has one.
    ASSERT_TRUE(WriteFileBytes(player + "Start.ini", "[Option]\r\nexe=game.exe\r\ncmd=\r\n"));
    const std::string key =
        Format("SOFTWARE\\LornTests\\%lu_rights_cwd", GetCurrentProcessId());
    ScriptBuilder script;
    script.RegKey(kHklm, key);  // work, so rights are asked
    std::unique_ptr<CRegsvrCommandAction> regsvr(new CRegsvrCommandAction());
    regsvr->program = "regsvr32";
    regsvr->parameters = "/s regmark.dll";
    script.Add(std::move(regsvr));
    ASSERT_TRUE(CreateDirectories(game.dir() + PACKAGE_FOLDER));
    ASSERT_TRUE(WriteFileBytes(game.dir() + PACKAGE_FOLDER + "\\reg.lorn", script.Bytes()));

    ASSERT_TRUE(game.Start(player, "/asinvoker"));
    ASSERT_TRUE(game.WaitForExit(kLimitMs));
    ASSERT_TRUE(game.WaitForGameStart(10000));
    // The key shows that the elevated process did the work; regsvr32 is
    // not waited for, so give it time to have loaded what it would.
    RegKey made;
    EXPECT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_READ, made.put()));
    Sleep(3000);
    EXPECT_FALSE(Exists(player + "regmark.log"))
        << "regsvr32 found the library in the player's current directory: "
        << ReadFileBytes(player + "regmark.log");
    made.reset();
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, key);
}

}  // namespace
