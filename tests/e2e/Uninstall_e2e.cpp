// launcher.exe /uninstall, seen from outside: what a start with rights
// changed is taken back from its ledger, and nothing of another program's.
// Every launch goes the player's road (/asinvoker): the work, and the
// undoing, are done by the elevated process it starts.
#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/Handles.h"
#include "base/Sha256.h"
#include "base/WinText.h"
#include "common/DeployScript.h"
#include "common/RegMark.h"
#include "common/SystemState.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "deploy/PackageLayout.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryActions.h"
#include "deploy/ServiceActions.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "launch/Ledger.h"
#include "launch/RegistrationRecord.h"
#include "launch/Uninstall.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

// Upper bound for each wait in these tests: a launcher run to its exit, a child's exit, and the
// ledger shrinking during an uninstall. 60000 ms is one minute.
const DWORD kLimitMs = 60000;
// Script records hold the registry root as a number. This is the numeric form of
// HKEY_LOCAL_MACHINE, the root that Branch, SetRegText and RegTextOf read here.
const unsigned int kHklm = 0x80000002u;

// Every key and value below root\path, one sorted line each: what a
// registry export of that branch would show.
void DumpBranch(HKEY root, const std::string& path, StringList& lines) {
    // If the key cannot be opened, the function returns before any line is added. A branch that
    // does not exist therefore dumps to an empty list, which the half-way test relies on after its
    // uninstall.
    RegKey key;
    if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return;
    lines.push_back("[" + path + "]");
    // These buffers are reused for every value and subkey of this key. A call that fails for any
    // reason, including a name or data too large for them, ends its loop.
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
        // length and size are in-out arguments. Each call overwrites them with the sizes it wrote,
        // so they are reset to the full buffer sizes on every turn.
        DWORD length = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()),
              type = 0;
        if (RegEnumValueW(key.get(), i, name.data(), &length, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS)
            break;
        // Data is reduced to a SHA-256 hex digest, so dumps compare on content without holding it.
        // The type is part of the line, so a value rewritten with the same bytes but another type
        // still differs.
        lines.push_back(path + "|" + Utf8(name.data(), length) + Format("|%lu|", type) +
                        Sha256Hex(data.data(), size));
    }
    // Subkey paths are gathered first and walked only after this key's handle is closed.
    StringList subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key.get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.push_back(path + "\\" + Utf8(name.data(), length));
    }
    // Closing before recursing keeps only one key open at a time, however deep the branch goes.
    key.reset();
    for (const std::string& subkey : subkeys)
        DumpBranch(root, subkey, lines);
}

// Sorting makes the before and after comparison independent of the order in which the registry
// enumerates values and keys.
StringList Branch(const std::string& path) {
    StringList lines;
    DumpBranch(HKEY_LOCAL_MACHINE, path, lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A file that cannot be hashed gives "<absent>", which never equals a hex digest. A removed file
// therefore shows up as a difference.
std::string FileDigest(const std::string& path) {
    std::string digest;
    return HashFile(path, digest) ? digest : "<absent>";
}

// RegCreateKeyExW also creates missing parents, such as the per-run branch above Theirs. The
// string is stored with its terminating null, so "ab" takes (2 + 1) * 2 = 6 bytes.
void SetRegText(const std::string& key, const char* name, const std::string& text) {
    RegKey k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, k.put(), nullptr));
    const std::wstring wide = Wide(text);
    RegSetValueExW(k.get(), Wide(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * 2));
}

// The service is installed directly, outside any launcher run, so no ledger records it. The
// uninstall must leave it and its binary path alone.
bool CreateOtherService(const std::string& name, const std::string& program) {
    return InstallService(program, name, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "");
}

// The processes of a program (launcher.exe, regsvr32.exe) that parent
// started.
std::vector<DWORD> Children(DWORD parent, const wchar_t* program) {
    // Walks one snapshot of all processes. szExeFile holds only the file name, so the match is by
    // name, without case, and by parent id.
    std::vector<DWORD> pids;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == parent && lstrcmpiW(entry.szExeFile, program) == 0)
            pids.push_back(entry.th32ProcessID);
    return pids;
}

// The top-level windows of a process.
struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

// Called once per top-level window. It keeps those whose owning process is search->pid, and
// returns TRUE so the enumeration goes on over all windows.
BOOL CALLBACK NoteWindowOf(HWND window, LPARAM param) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->pid)
        search->found.push_back(window);
    return TRUE;
}

// The search struct lives in this frame and its address travels through LPARAM. EnumWindows
// returns only after its last callback, so the pointer outlives every use.
std::vector<HWND> TopWindowsOf(DWORD pid) {
    WindowSearch search = {pid, {}};
    EnumWindows(NoteWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A game folder whose script is made by the test, started and uninstalled
// as a player.
class UninstallGame {
public:
    // Writes a minimal module list and a start entry for game.exe. It also creates the package
    // folder that Package and Script later fill.
    explicit UninstallGame(const std::string& name) : game(name) {
        game.WriteList("[ModuleName]\r\n");
        game.WriteStart("game.exe", "");
        EXPECT_TRUE(CreateDirectories(game.dir() + PACKAGE_FOLDER));
    }
    // Removing the ledger lets a later run of a test with the same folder name start without
    // entries left by this one.
    ~UninstallGame() { RemoveLedger(game.dir()); }

    // dir() ends in a separator, and the work path is the same folder without it. That is the form
    // that GetPackagePath and the lorntool plan command are given.
    std::string Work() const { return game.dir().substr(0, game.dir().size() - 1); }
    // A package copy for a script path.
    void Package(const std::string& scriptPath, const std::string& bytes) {
        // GetPackagePath maps a script path, macro included (for example "%Windows%\\x.dll"), to
        // its copy's place under the work folder. Missing folders on the way are created first.
        const std::string copy = GetPackagePath(Work(), scriptPath);
        ASSERT_TRUE(CreateDirectories(GetFileDir(copy)));
        ASSERT_TRUE(WriteFileBytes(copy, bytes));
    }
    void Script(const ScriptBuilder& script) {
        ASSERT_TRUE(WriteFileBytes(game.dir() + PACKAGE_SCRIPT_PATH, script.Bytes()));
    }
    // One run to its end; its exit code.
    DWORD Run(const std::string& arguments) {
        // Clearing the log folder means LogLines sees only this run. That is why the tests can
        // count a line such as "uninstall: nothing in the ledger" as exactly one.
        RemoveTree(game.dir() + "Log");
        EXPECT_TRUE(game.Start(std::string(), arguments));
        // These are EXPECTs, so a failed start or wait still returns an exit code, and the
        // caller's ASSERT_EQ reports it.
        EXPECT_TRUE(game.WaitForExit(kLimitMs));
        // The elevated process ends before the first one.
        return game.ExitCode();
    }
    StringList LogLines(const std::string& heading) const { return game.LaunchLogLines(heading); }

    // Left public so tests can start the game without waiting and reach its process id, as the
    // half-way test does.
    GameFolder game;
};

TEST(Uninstall, TakesBackWhatTheLauncherChangedAndNothingOfAnotherProgram) {
    UninstallGame g("uninst");
    // The process id makes each key, file and service name unique to this run, so a leftover from
    // another run cannot satisfy a check.
    const DWORD pid = GetCurrentProcessId();
    const std::string windows = GetWindowsDir();
    const std::string branch = Format("SOFTWARE\\LornUninst%lu", pid);
    const std::string theirs = branch + "\\Theirs";
    const std::string ours = branch + "\\Ours\\Deeper";
    const std::string tag = Format("lornu%lu", pid);
    // The expansion ends in a separator, so programFiles + tag names the folder the FileEx record
    // creates.
    const std::string programFiles = ExpandPathMacros("%Program Files%\\");
    const std::string ourService = "LornU" + tag, theirService = "LornTheirs" + tag;

    // Another program's things, there before the first start.
    SetRegText(theirs, "Other", "theirs");
    // Version will be overwritten by the script and must come back. Other is never touched by it
    // and must simply survive.
    SetRegText(theirs, "Version", "their version");
    // _replaced.dll exists before the first start, so the File record replaces a file that the
    // launcher did not create.
    ASSERT_TRUE(WriteFileBytes(windows + tag + "_replaced.dll", "their library"));
    ASSERT_TRUE(CreateDirectories(windows + tag + "_theirdir"));
    ASSERT_TRUE(WriteFileBytes(windows + tag + "_theirdir\\their.txt", "theirs"));
    ASSERT_TRUE(CreateOtherService(theirService, "C:\\their\\svc.exe"));
    // Snapshot of the branch before any run. After the uninstall it must match line for line,
    // types and data included.
    const StringList registryBefore = Branch(branch);
    const std::string theirDirFile = FileDigest(windows + tag + "_theirdir\\their.txt");

    // Two copies of the marking DLL in separate folders. dll12 is registered through a
    // CDllRegisterAction and dll10 through a regsvr32 command, so each undo path is counted in its
    // own folder.
    for (const char* sub : {"dll10", "dll12"})
        ASSERT_TRUE(CreateDirectories(g.game.dir() + sub) &&
                    CopyProgram("regmark.dll", g.game.dir() + sub + "\\regmark.dll"));
    ScriptBuilder script;
    // Theirs already exists. Ours and Ours\\Deeper are new, and the expected log shows one deleted
    // key: Ours, the highest key this run created.
    script.RegKey(kHklm, theirs).RegKey(kHklm, ours);
    // Version replaces their value and Fresh did not exist. The undo must restore the first and
    // delete the second.
    script.RegText(kHklm, theirs, "Version", "our version").RegText(kHklm, theirs, "Fresh", "ours");
    script.RegText(kHklm, ours, "Path", "%WorkPath%\\game.exe");
    // Three cases with different undo results. _new.dll does not exist, _replaced.dll holds their
    // content, and _changed.dll will be edited by the player after placement.
    for (const char* name : {"_new.dll", "_replaced.dll", "_changed.dll"}) {
        g.Package("%Windows%\\" + tag + name, std::string("our build of ") + name);
        script.File("%Windows%\\" + tag + name);
    }
    // A raw file record: its macro is expanded when it is undone too.
    g.Package("%Windows%\\" + tag + "_raw.dll", "our raw build");
    std::unique_ptr<CFileExRawAction> raw(new CFileExRawAction());
    raw->path = "%Windows%\\" + tag + "_raw.dll";
    script.Add(std::move(raw));
    // A key reference changes nothing, and so records nothing.
    std::unique_ptr<CRegKeyRefAction> reference(new CRegKeyRefAction());
    reference->rootKey = kHklm;
    reference->keyPath = branch + "\\Referenced";
    script.Add(std::move(reference));
    // The path sits under a Program Files folder that does not exist yet. The run creates tag and
    // tag\\data, and the uninstall must remove both.
    g.Package("%Program Files%\\" + tag + "\\data\\game.dat", "game data");
    script.FileEx("", "%Program Files%\\" + tag + "\\data\\game.dat");
    // _ourdir is new. _theirdir already holds their.txt, which must survive with its folder.
    script.Directory("%Windows%\\" + tag + "_ourdir").Directory("%Windows%\\" + tag + "_theirdir");
    // Both records carry the same binary path. ourService is new, while theirService already
    // exists and must still point to C:\\their\\svc.exe afterwards.
    for (const std::string& name : {ourService, theirService}) {
        std::unique_ptr<CServiceAction> service(new CServiceAction());
        service->serviceName = name;
        service->serviceType = SERVICE_WIN32_OWN_PROCESS;
        service->startType = SERVICE_DEMAND_START;
        service->binaryPath = "C:\\ours\\svc.exe";
        script.Add(std::move(service));
    }
    std::unique_ptr<CDllRegisterAction> dll(new CDllRegisterAction());
    dll->dllPath = "%WorkPath%\\dll12\\regmark.dll";
    script.Add(std::move(dll));
    std::unique_ptr<CRegsvrCommandAction> regsvr(new CRegsvrCommandAction());
    regsvr->program = "regsvr32";
    regsvr->parameters = "/s \"%WorkPath%\\dll10\\regmark.dll\"";
    script.Add(std::move(regsvr));
    g.Script(script);

    // Exit code 0 for the first start. The asserts below confirm the changes happened before the
    // ledger is relied on.
    ASSERT_EQ(0u, g.Run("/asinvoker"));
    ASSERT_EQ("our version", RegTextOf(HKEY_LOCAL_MACHINE, theirs, "Version"));
    ASSERT_EQ("C:\\ours\\svc.exe", ServiceBinaryPath(ourService));
    ASSERT_EQ(1u, CountRegistrations(g.game.dir() + "dll12\\"));
    ASSERT_EQ(1u, CountRegistrations(g.game.dir() + "dll10\\"));
    // A second start with rights adds nothing the first did not change.
    const size_t changes = ReadLedger(g.game.dir()).size();
    ASSERT_EQ(0u, g.Run("/asinvoker /repair"));
    EXPECT_EQ(changes, ReadLedger(g.game.dir()).size());
    // The player edits one placed file.
    ASSERT_TRUE(WriteFileBytes(windows + tag + "_changed.dll", "edited by the player"));

    // The plan is taken before the uninstall while the ledger is still full. Its "undo " lines are
    // compared with the log's below.
    const ToolOutput plan = RunLorntool("plan --uninstall \"" + g.Work() + "\"");
    ASSERT_EQ(0u, plan.exitCode) << plan.out;
    EXPECT_EQ(0u, g.Run("/asinvoker /uninstall /log"));

    // What the launcher made is gone; what was there is as it was.
    EXPECT_EQ(registryBefore, Branch(branch));
    struct FileCase {
        std::string path;
        std::string after;  // its content afterwards, or <absent>
    };
    // _replaced.dll keeps our build because its earlier owner is still counted in SharedDLLs.
    // _changed.dll keeps the player's edit because its content no longer matches what was placed.
    const FileCase files[] = {
        {windows + tag + "_new.dll", "<absent>"},
        {windows + tag + "_raw.dll", "<absent>"},
        {windows + tag + "_replaced.dll", "our build of _replaced.dll"},  // kept: it replaced theirs
        {windows + tag + "_changed.dll", "edited by the player"},
        {programFiles + tag + "\\data\\game.dat", "<absent>"},
        {windows + tag + "_theirdir\\their.txt", "theirs"},
    };
    // Existence is checked first, so a missing file reads as "<absent>" rather than as an empty
    // read.
    for (const FileCase& f : files)
        EXPECT_EQ(f.after, Exists(f.path) ? ReadFileBytes(f.path) : "<absent>") << f.path;
    EXPECT_FALSE(Exists(programFiles + tag)) << "the folders it created";
    EXPECT_FALSE(Exists(windows + tag + "_ourdir"));
    // The directory record for _theirdir must not take their file with it. Its digest must equal
    // the one taken before any run.
    EXPECT_EQ(theirDirFile, FileDigest(windows + tag + "_theirdir\\their.txt"));
    EXPECT_EQ("<absent>", ServiceBinaryPath(ourService));
    EXPECT_EQ("C:\\their\\svc.exe", ServiceBinaryPath(theirService));
    // The replaced file's first owner still counts; the edited file is not
    // counted any more.
    EXPECT_EQ(1u, SharedCount(windows + tag + "_replaced.dll"));
    EXPECT_EQ(0u, SharedCount(windows + tag + "_new.dll"));
    EXPECT_EQ(0u, SharedCount(windows + tag + "_changed.dll"));
    // Only "unregister" marks are counted, one per DLL, so both paths undone once gives 2.
    size_t unregistered = 0;
    for (const char* sub : {"dll10\\", "dll12\\"})
        for (const RegMark& mark : ReadRegMarks(g.game.dir() + sub))
            unregistered += mark.what == "unregister";
    EXPECT_EQ(2u, unregistered);
    EXPECT_TRUE(ReadLedger(g.game.dir()).empty());
    // Only a failing open is checked, so any error counts as the registration record being gone.
    RegKey record;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                           Wide(RegistrationKeyPath(g.game.dir())).c_str(), 0,
                                           KEY_READ, record.put()))
        << "registrations no longer count as done";

    // The log names each change and its result, as the plan said it would.
    const StringList undone = g.LogLines("undo ");
    // One undo line per ledger entry. This works because the /repair run added no entries.
    EXPECT_EQ(changes, undone.size());
    StringList planned;
    // Splits the plan output on '\n' and drops a trailing '\r'. at = end + 1 steps past each
    // newline; on the last line it moves past the end, which ends the loop.
    for (size_t at = 0; at < plan.out.size();) {
        size_t end = plan.out.find('\n', at);
        if (end == std::string::npos)
            end = plan.out.size();
        std::string line = plan.out.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 5, "undo ") == 0)
            planned.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(planned, undone);
    // These are compared against the text after the first ": " of each log line, so whatever
    // precedes it is ignored.
    const std::set<std::string> expected = {
        "file " + windows + tag + "_new.dll; result: deleted",
        "file " + windows + tag + "_raw.dll; result: deleted",
        "file " + windows + tag + "_changed.dll; result: kept: changed since it was placed",
        "file " + windows + tag + "_replaced.dll; result: kept: counted for 1 more in SharedDLLs",
        "service " + ourService + "; result: deleted",
        "value HKEY_LOCAL_MACHINE\\" + theirs + ", \"Version\"; result: put back as it was",
        "value HKEY_LOCAL_MACHINE\\" + theirs + ", \"Fresh\"; result: deleted: it was not there before",
        "key HKEY_LOCAL_MACHINE\\" + branch + "\\Ours; result: deleted",
        "registration of " + g.game.dir() + "dll12\\regmark.dll (DllUnregisterServer); result: unregistered",
    };
    // A result containing "left" would mean a change stayed in the ledger. After this uninstall,
    // none may.
    for (const std::string& line : undone) {
        const std::string tail = line.substr(line.find(": ") + 2);
        EXPECT_EQ(std::string::npos, tail.find("left")) << line;
    }
    // Each expected result must appear in some line. Lines beyond these are allowed, since their
    // total was already matched to the ledger.
    for (const std::string& want : expected) {
        bool seen = false;
        for (const std::string& line : undone)
            seen = seen || line.substr(line.find(": ") + 2) == want;
        EXPECT_TRUE(seen) << want;
    }
    EXPECT_EQ(1u, g.LogLines("uninstall: everything undone").size());

    // A second uninstall finds nothing and asks for nothing.
    EXPECT_EQ(0u, g.Run("/asinvoker /uninstall /log"));
    EXPECT_EQ(1u, g.LogLines("uninstall: nothing in the ledger").size());
    EXPECT_TRUE(g.LogLines("uninstall: rights").empty());

    // Cleanup of what the uninstall rightly kept, plus their things. The SharedDLLs count is set
    // back to 0 and the whole per-run branch is removed.
    DeleteFileW(Wide(windows + tag + "_replaced.dll").c_str());
    SetSharedCount(windows + tag + "_replaced.dll", 0);
    RemoveTree(windows + tag + "_theirdir");
    DeleteFileW(Wide(windows + tag + "_changed.dll").c_str());
    RemoveService(theirService);
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, branch);
}

// A file in a system folder placed by two games is counted twice: the
// first game's uninstall keeps it, the second's removes it.
TEST(Uninstall, ASharedFileGoesWithTheLastGameThatPlacedIt) {
    // Two folders, each with its own ledger, which their destructors remove.
    UninstallGame first("shared-a"), second("shared-b");
    const std::string name = Format("lorn_shared_%lu.dll", GetCurrentProcessId());
    const std::string path = GetWindowsDir() + name;
    // Both scripts place the same path with the same content. Each placement adds one to the
    // SharedDLLs count, so it reads 2 after both starts.
    for (UninstallGame* g : {&first, &second}) {
        g->Package("%Windows%\\" + name, "the shared library");
        ScriptBuilder script;
        script.File("%Windows%\\" + name);
        g->Script(script);
        ASSERT_EQ(0u, g->Run("/asinvoker"));
    }
    EXPECT_EQ(2u, SharedCount(path));
    // First uninstall: the count drops from 2 to 1 and the file stays.
    EXPECT_EQ(0u, first.Run("/asinvoker /uninstall"));
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(1u, SharedCount(path));
    // Second uninstall: the count drops from 1 to 0 and the file is deleted.
    EXPECT_EQ(0u, second.Run("/asinvoker /uninstall"));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(0u, SharedCount(path));
}

// An uninstall ended half way, its elevated process killed or its dialog
// closed, leaves a true ledger: the next one finishes the job, and the one
// after finds nothing. A change that cannot be undone stays in the ledger
// and makes the exit code 1.
TEST(Uninstall, EndedHalfWayTheNextOneFinishes) {
    // KILL terminates the elevated process, and CLOSE posts WM_CLOSE to its windows. Each round
    // builds its own game and branch.
    enum { KILL, CLOSE };
    for (int how : {KILL, CLOSE}) {
        SCOPED_TRACE(how == KILL ? "killed" : "closed");
        UninstallGame g(how == KILL ? "uninst-killed" : "uninst-closed");
        // how is part of the key name, so the two rounds never share a branch.
        const std::string branch =
            Format("SOFTWARE\\LornUninstEnded%lu_%d", GetCurrentProcessId(), how);
        ASSERT_TRUE(CreateDirectories(g.game.dir() + "dll") &&
                    CopyProgram("guardcases.dll", g.game.dir() + "dll\\guard_slow.dll"));
        ScriptBuilder script;
        script.RegKey(kHklm, branch);
        std::unique_ptr<CDllRegisterAction> dll(new CDllRegisterAction());
        dll->dllPath = "%WorkPath%\\dll\\guard_slow.dll";
        script.Add(std::move(dll));
        // Undone first: the values; then the slow unregistration, while
        // which the uninstall is ended; then the key.
        for (int i = 0; i < 20; ++i)
            script.RegText(kHklm, branch, Format("v%d", i).c_str(), "ours");
        g.Script(script);
        ASSERT_EQ(0u, g.Run("/asinvoker"));
        // 22 entries: the key, the registration and the 20 values.
        ASSERT_EQ(22u, ReadLedger(g.game.dir()).size());

        // Started without waiting, so the test can watch the ledger shrink while the uninstall
        // runs.
        ASSERT_TRUE(g.game.Start(std::string(), "/asinvoker /uninstall"));
        size_t now = 22;
        // Polls every 2 ms until only 2 entries remain (the registration and the key, with all 20
        // values undone), or until the limit passes.
        for (DWORD start = GetTickCount(); now > 2 && GetTickCount() - start < kLimitMs; Sleep(2))
            now = ReadLedger(g.game.dir()).size();
        ASSERT_EQ(2u, now);
        // The elevated process is the launcher.exe whose parent is the process the test started.
        for (DWORD worker : Children(g.game.Pid(), L"launcher.exe")) {
            if (how == KILL) {
                Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, worker));
                // The code 9 lets the exit-code check tell a killed run from a closed one.
                TerminateProcess(process.get(), 9);
            } else {
                for (HWND window : TopWindowsOf(worker))
                    PostMessageW(window, WM_CLOSE, 0, 0);
            }
        }
        ASSERT_TRUE(g.game.WaitForExit(kLimitMs));
        // A killed run ends with the 9 given to TerminateProcess, and a closed one with
        // ERROR_CANCELLED. The started launcher's own exit code carries either.
        EXPECT_EQ(how == KILL ? 9u : static_cast<DWORD>(ERROR_CANCELLED), g.game.ExitCode());
        // The process ended while unregistering, so the ledger still holds at least the key, which
        // comes last.
        EXPECT_GE(ReadLedger(g.game.dir()).size(), 1u) << "ended before its end";
        // v0 was undone before the end, so its removal must have stuck.
        EXPECT_EQ("<none>", RegTextOf(HKEY_LOCAL_MACHINE, branch, "v0"));

        EXPECT_EQ(0u, g.Run("/asinvoker /uninstall"));
        EXPECT_TRUE(ReadLedger(g.game.dir()).empty());
        // The key itself is gone, and DumpBranch adds nothing for a missing key.
        EXPECT_TRUE(Branch(branch).empty());
        EXPECT_EQ(0u, g.Run("/asinvoker /uninstall /log"));
        EXPECT_EQ(1u, g.LogLines("uninstall: nothing in the ledger").size());
    }
}

// An unregistration that fails, and a registration program of the
// package's that changed since it ran (it is not run with rights again).
TEST(Uninstall, AChangeThatCannotBeUndoneStaysInTheLedger) {
    UninstallGame g("uninst-left");
    // guard_unregfail.dll registers at start. Its undo is expected to fail, as the log check below
    // shows.
    ASSERT_TRUE(CreateDirectories(g.game.dir() + "dll") &&
                CopyProgram("guardcases.dll", g.game.dir() + "dll\\guard_unregfail.dll"));
    // fake_installer.exe under another name, run by the package's registration command. The
    // division by 2 means each run counts as two events in installer.log, so 1 run after the
    // start.
    ASSERT_TRUE(CreateDirectories(g.game.dir() + "tools") &&
                CopyProgram("fake_installer.exe", g.game.dir() + "tools\\reg_tool.exe"));
    ScriptBuilder script;
    std::unique_ptr<CDllRegisterAction> dll(new CDllRegisterAction());
    dll->dllPath = "%WorkPath%\\dll\\guard_unregfail.dll";
    script.Add(std::move(dll));
    std::unique_ptr<CRegsvrCommandAction> tool(new CRegsvrCommandAction());
    tool->program = "%WorkPath%\\tools\\reg_tool.exe";
    tool->parameters = "/s regsvr32";
    script.Add(std::move(tool));
    g.Script(script);
    ASSERT_EQ(0u, g.Run("/asinvoker"));
    const std::string program = g.game.dir() + "tools\\reg_tool.exe";
    ASSERT_EQ(1u, ReadFixtureEvents(g.game.dir() + "tools\\installer.log").size() / 2);
    // Appending bytes changes the program's content, so its undo is refused rather than run with
    // rights.
    ASSERT_TRUE(WriteFileBytes(program, ReadFileBytes(program) + "changed by someone"));
    // Left changes stay in the ledger, so the second uninstall meets the same two entries and
    // gives the same result.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // UNINSTALL_EXIT_LEFT is the code the log line below reports as exit code 1.
        EXPECT_EQ(UNINSTALL_EXIT_LEFT, g.Run("/asinvoker /uninstall /log"));
        EXPECT_EQ(2u, ReadLedger(g.game.dir()).size());
        const StringList undone = g.LogLines("undo ");
        // The test expects the tool command's line first and the failed DLL unregistration second.
        ASSERT_EQ(2u, undone.size());
        EXPECT_NE(std::string::npos,
                  undone[0].find(program + " changed since it registered, and is not run"))
            << undone[0];
        EXPECT_NE(std::string::npos, undone[1].find("; result: left: failed (error 0x80004005"))
            << undone[1];
        EXPECT_EQ(1u, g.LogLines("uninstall: 2 changes left in the ledger for the next "
                                 "/uninstall; exit code 1").size());
    }
    // Still one run: neither uninstall started the changed program.
    EXPECT_EQ(1u, ReadFixtureEvents(g.game.dir() + "tools\\installer.log").size() / 2)
        << "the changed program ran with rights";
}

}  // namespace
