// lorntool plan on a game folder, then the real launcher on the same folder:
// the plan changes nothing, and what it says is what the launcher does.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <map>
#include <sstream>
#include <vector>

#include "base/Handles.h"
#include "common/RegMark.h"
#include "common/SystemState.h"
#include "common/TestUtil.h"
#include "deploy/PathMacros.h"
#include "deploy/ServiceActions.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;

namespace {

typedef ToolOutput Output;

// The plan's items by heading ("component 2", "action 5") and label.
typedef std::map<std::string, std::map<std::string, std::string>> Plan;

// Splits the tool's text into headings and their items. A line that starts with two spaces is an
// item under the last heading seen. Any other line starts a new heading, and its text after the
// first ": " is kept under "title". Lines without ": " are dropped. For example, "component 2: 2
// (name)" followed by "  verdict: missing" gives plan["component 2"]["title"] = "2 (name)" and
// plan["component 2"]["verdict"] = "missing". An item that comes before any heading goes under the
// empty heading, and a repeated label overwrites the earlier one.
Plan ParsePlan(const std::string& text) {
    Plan plan;
    std::istringstream in(text);
    std::string line, heading;
    while (std::getline(in, line)) {
        // The indent is checked before the colon search so that a label which itself holds ": "
        // still splits at its first occurrence.
        const bool item = line.compare(0, 2, "  ") == 0;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        if (item) {
            // Skips the two-space indent so that the label stays unpadded.
            plan[heading][line.substr(2, colon - 2)] = line.substr(colon + 2);
        } else {
            heading = line.substr(0, colon);
            plan[heading]["title"] = line.substr(colon + 2);
        }
    }
    return plan;
}

// One [section] of the component list in the launcher's INI form, with CRLF line endings. Only the
// tests that need a different installer pass exe.
std::string Component(const std::string& section, const std::string& type,
                      const std::string& path, const std::string& parameter,
                      const std::string& exe = "redist\\fake_installer.exe") {
    return "[" + section + "]\r\ntype=" + type + "\r\npath=" + path + "\r\nexe=" + exe +
           "\r\nparameter=" + parameter + "\r\n";
}

// Looks only under HKEY_CURRENT_USER, so key is a path relative to that root.
bool KeyExists(const std::string& key) {
    RegKey k;
    return RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

// Strips the status the plan appends to a path, failing the test if text does not end with it. For
// example, "C:\\g\\x (missing)" with " (missing)" gives "C:\\g\\x".
std::string Without(const std::string& text, const std::string& tail) {
    EXPECT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    return text.substr(0, text.size() - tail.size());
}

TEST(Plan, SaysWhatTheLauncherThenDoesAndChangesNothing) {
    GameFolder game("plan");
    // game.dir() ends in a backslash; work drops it, which is the form that %WorkPath% expands to
    // in the checks below.
    const std::string work = game.dir().substr(0, game.dir().size() - 1);
    // The process id keeps registry keys, files and the service name apart between runs and leaves
    // no clash with leftovers.
    const DWORD pid = GetCurrentProcessId();
    const std::string base = Format("Software\\LornPlan\\%lu", pid);
    const std::string key = base + "\\Key";
    const std::string early = base + "\\Early";
    const std::string ref = base + "\\Ref";
    const std::string fileName = Format("lorn_plan_%lu.txt", pid);
    const std::string absentName = Format("lorn_plan_absent_%lu.txt", pid);
    const std::string service = Format("LornPlanSvc%lu", pid);
    const std::string saves = Format("LornPlan%lu", pid);
    const std::string name = u8"\u8FD0\u884C\u5E93";  // 运行库
    const std::string present = game.dir() + "present.dll";
    const std::string marker = game.dir() + "runtime.dll";
    ASSERT_TRUE(WriteFileBytes(present, "x"));

    // present.dll exists, so Installed is found. Missing looks for runtime.dll, which only its
    // installer's /create parameter makes. NoInstaller names an installer that is not there, and
    // Unknown has an unhandled type; both are expected as skipped. The mixed-case "FileFind" still
    // gives a real verdict, and [ChineseName] supplies the title shown for component 2.
    game.WriteList("[ModuleName]\r\n1=Installed\r\n2=Missing\r\n3=NoInstaller\r\n4=Unknown\r\n" +
                   Component("Installed", "filefind", present, "/never") +
                   Component("Missing", "FileFind", marker, "/create=" + marker) +
                   Component("NoInstaller", "filefind", marker, "", "redist\\absent.exe") +
                   Component("Unknown", "registry", "SOFTWARE", "") +
                   "[ChineseName]\r\nMissing=" + name + "\r\n");
    game.WriteStart("game.exe", "-window");

    // The package copy that the File record (action 5) copies into the Windows folder.
    const std::string package = GetPackagePath(work, "%Windows%\\" + fileName);
    CreateDirectories(GetFileDir(package), 0);
    ASSERT_TRUE(WriteFileBytes(package, "package copy"));
    // Two copies of the marking DLL: dll12 is registered by the DllRegister record inside the
    // launcher, and dll10 by the regsvr32 command.
    for (const char* sub : {"dll10", "dll12"}) {
        CreateDirectoryA((game.dir() + sub).c_str(), nullptr);
        ASSERT_TRUE(CopyProgram("regmark.dll", game.dir() + sub + "\\regmark.dll"));
    }
    // Records are numbered from 0 in this order, and the plan's "action N" headings follow it.
    // Record 0 writes a value under a key that no record creates, and both the plan and the
    // launcher leave it unwritten. Record 8 has a bare numeric type with raw bytes, and the plan
    // steps over it.
    const std::string source =
        "[[record]]\ntype = 'RegValue'\nrootKey = 'HKCU'\nkeyPath = '" + early +
        "'\nvalueName = 'Game'\nvalueType = 'REG_SZ'\nvalueData = 'x'\n"
        "[[record]]\ntype = 'RegKey'\nrootKey = 'HKCU'\nkeyPath = '" + key + "'\n"
        "[[record]]\ntype = 'RegValue'\nrootKey = 'HKEY_CURRENT_USER'\nkeyPath = '" + key +
        "'\nvalueName = 'Game'\nvalueType = 'REG_SZ'\nvalueData = '%WorkPath%\\game.exe'\n"
        "[[record]]\ntype = 'RegKeyRef'\nrootKey = 'HKCU'\nkeyPath = '" + ref + "'\n"
        "[[record]]\ntype = 'Directory'\npath = '%AppData%\\" + saves + "'\n"
        "[[record]]\ntype = 'File'\npath = '%Windows%\\" + fileName + "'\n"
        "[[record]]\ntype = 'FileEx'\nauxText = ''\npath = '%Windows%\\" + absentName + "'\n"
        "[[record]]\ntype = 'FileExRaw'\npath = '%WorkPath%\\x.txt'\n"
        "[[record]]\ntype = 13\nraw = '00000005 0d'\n"
        "[[record]]\ntype = 'Service'\nserviceName = '" + service +
        "'\nserviceType = 16\nstartType = 3\nbinaryPath = '%Windows%\\lorn\\svc.exe'\n"
        "[[record]]\ntype = 'DllRegister'\ndllPath = '%WorkPath%\\dll12\\regmark.dll'\n"
        "[[record]]\ntype = 'RegsvrCommand'\nprogram = 'regsvr32'\n"
        "parameters = '/s %WorkPath%\\dll10\\regmark.dll'\n";
    const std::string text = game.dir() + "reg.lorn.toml";
    ASSERT_TRUE(WriteFileBytes(text, source));
    // The compiled script goes under System32File_2 in the game folder, where both plan and
    // launcher read it.
    Output compiled = RunLorntool("compile \"" + text + "\" -o \"" + game.dir() +
                                  "System32File_2\\reg.lorn\"");
    ASSERT_EQ(0u, compiled.exitCode) << compiled.out;

    Output planned = RunLorntool("plan \"" + game.dir() + "\"");
    ASSERT_EQ(0u, planned.exitCode) << planned.out;
    Plan plan = ParsePlan(planned.out);
    const std::string windows = GetWindowsDir();
    const std::string appData = GetSpecialFolder(CSIDL_APPDATA);

    // Nothing changed on the machine.
    EXPECT_FALSE(KeyExists(base));
    EXPECT_FALSE(Exists(windows + fileName));
    EXPECT_FALSE(Exists(appData + saves));
    // ServiceBinaryPath gives "<absent>" when there is no such service, as the same call shows for
    // the unset value at the launcher check.
    EXPECT_EQ("<absent>", ServiceBinaryPath(service));
    EXPECT_FALSE(Exists(game.dir() + "redist\\installer.log"));
    EXPECT_FALSE(Exists(game.dir() + "game.log"));
    EXPECT_TRUE(ReadRegMarks(game.dir() + "dll12\\").empty());

    // Components, in list order.
    EXPECT_EQ("installed", plan["component 1"]["verdict"]) << planned.out;
    EXPECT_EQ("missing", plan["component 2"]["verdict"]);
    EXPECT_EQ("2 (" + name + ")", plan["component 2"]["title"]);
    EXPECT_EQ("skipped", plan["component 3"]["verdict"]);
    EXPECT_EQ("skipped", plan["component 4"]["verdict"]);
    const std::string command = plan["component 2"]["command"];
    // Kept so that it can be compared with the command line the installer fixture actually
    // received.
    EXPECT_EQ("\"" + game.dir() + "redist\\fake_installer.exe\" /create=" + marker, command);
    EXPECT_EQ(game.dir(), plan["component 2"]["directory"]);

    // Actions, in file order.
    EXPECT_EQ("no", plan["action 0"]["writes"]);
    EXPECT_EQ("HKEY_CURRENT_USER\\" + key + " (missing)", plan["action 1"]["creates key"]);
    // %WorkPath% expands to the folder without its trailing backslash.
    EXPECT_EQ(work + "\\game.exe", plan["action 2"]["data"]);
    EXPECT_EQ("yes", plan["action 2"]["writes"]);
    EXPECT_EQ("nothing", plan["action 3"]["does"]);
    EXPECT_EQ(appData + saves + " (missing)", plan["action 4"]["creates directory"]);
    EXPECT_EQ(package + " (exists)", plan["action 5"]["source"]);
    EXPECT_EQ(windows + fileName + " (missing)", plan["action 5"]["destination"]);
    EXPECT_EQ("yes", plan["action 5"]["copies"]);
    EXPECT_EQ("no", plan["action 6"]["copies"]);
    EXPECT_NE(std::string::npos, plan["action 8"]["does"].find("steps over")) << planned.out;
    EXPECT_EQ(service + " (missing: created)", plan["action 9"]["service"]);
    EXPECT_EQ(game.dir() + "dll12\\regmark.dll (exists)", plan["action 10"]["registers library"]);
    // The plan resolves the bare program name regsvr32 to a full path in the system directory.
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_EQ(std::string(system) + "\\regsvr32.exe", plan["action 11"]["runs"]);
    EXPECT_EQ("/s " + game.dir() + "dll10\\regmark.dll", plan["action 11"]["parameters"]);
    EXPECT_EQ(game.dir() + "game.exe (exists)", plan["game"]["title"]);

    // Now the launcher on the same folder.
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(game.WaitForExit(60000));
    ASSERT_TRUE(game.WaitForGameStart(10000));

    std::vector<FixtureEvent> installer = game.InstallerEvents();
    ASSERT_EQ(2u, installer.size()) << "only the missing component's installer runs";
    EXPECT_EQ(command, installer[0].commandLine);
    EXPECT_EQ(work, installer[0].cwd);

    // Record 0 stays unwritten, as the plan's "writes: no" said.
    EXPECT_EQ("<absent>", ReadRegString(early, "Game"));
    EXPECT_TRUE(KeyExists(key));
    EXPECT_EQ(plan["action 2"]["data"], ReadRegString(key, "Game"));
    EXPECT_FALSE(KeyExists(ref));
    // The plan's own paths are reused, minus their status, to show that the launcher acted where
    // the plan said.
    EXPECT_TRUE(PathIsDirectoryA(Without(plan["action 4"]["creates directory"], " (missing)").c_str()));
    EXPECT_EQ("package copy", ReadFileBytes(Without(plan["action 5"]["destination"], " (missing)")));
    EXPECT_FALSE(Exists(windows + absentName));
    // The service's binary path is stored with its macro unexpanded, and the plan's "program" item
    // is expected to show it the same way.
    EXPECT_EQ("%Windows%\\lorn\\svc.exe", ServiceBinaryPath(service));
    EXPECT_EQ(plan["action 9"]["program"], ServiceBinaryPath(service));
    std::vector<RegMark> inProcess = ReadRegMarks(game.dir() + "dll12\\");
    ASSERT_EQ(1u, inProcess.size());
    // The in-process registration leaves a mark naming launcher.exe as the loading program.
    EXPECT_EQ(game.dir() + "launcher.exe", inProcess[0].program);
    // regsvr32 runs as its own process, so its mark may appear after the launcher has exited; up
    // to 20 seconds are allowed.
    std::vector<RegMark> shell = WaitForRegMarks(game.dir() + "dll10\\", 1, 20000);
    ASSERT_EQ(1u, shell.size());
    // Compared without case because the plan's path and the path the process reports may differ in
    // letter case.
    EXPECT_TRUE(EqualsNoCaseMb(plan["action 11"]["runs"], shell[0].program)) << shell[0].program;

    std::vector<FixtureEvent> starts = game.GameEvents();
    ASSERT_EQ(1u, starts.size());
    // The game is started with its quoted path followed by the parameters that the plan reported
    // under "game parameters".
    EXPECT_EQ("\"" + game.dir() + "game.exe\" " + plan["game parameters"]["title"],
              starts[0].commandLine);

    // Removes what the launcher made outside the game folder.
    DeleteFileA((windows + fileName).c_str());
    RemoveDirectoryA((appData + saves).c_str());
    RemoveService(service);
    SHDeleteKeyA(HKEY_CURRENT_USER, base.c_str());
}

// An 8-byte script that the loader rejects. The plan exits with code 2 and names the failing
// record and its offset, but still reports the game it would start. A folder that does not exist
// gives code 3.
TEST(Plan, ABrokenScriptIsReportedAndNothingIsDeployed) {
    GameFolder game("planbad");
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "");
    CreateDirectoryA((game.dir() + "System32File_2").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(game.dir() + "System32File_2\\reg.lorn",
                               std::string("\x00\x00\x00\x08\x00\x00\x00\x01", 8)));
    Output planned = RunLorntool("plan \"" + game.dir() + "\"");
    EXPECT_EQ(2u, planned.exitCode) << planned.out;
    EXPECT_NE(std::string::npos, planned.out.find("does not load: nothing is deployed")) << planned.out;
    EXPECT_NE(std::string::npos, planned.out.find("record 0 (offset 8)")) << planned.out;
    EXPECT_NE(std::string::npos, planned.out.find("game: " + game.dir() + "game.exe")) << planned.out;

    Output missing = RunLorntool("plan \"" + game.dir() + "nowhere\"");
    EXPECT_EQ(3u, missing.exitCode) << missing.out;
}

}  // namespace

namespace {

// collect copies installed files named by File-type records into the package and installs nothing
// itself.
TEST(Collect, CopiesInstalledFilesIntoThePackageAndNamesWhatIsMissing) {
    GameFolder game("collect");
    const std::string work = game.dir().substr(0, game.dir().size() - 1);
    const DWORD pid = GetCurrentProcessId();
    const std::string present = Format("lorn_collect_%lu.txt", pid);
    const std::string absent = Format("lorn_collect_absent_%lu.txt", pid);
    const std::string windows = GetWindowsDir();
    ASSERT_TRUE(WriteFileBytes(windows + present, "installed copy"));
    const std::string source =
        "[[record]]\ntype = 'File'\npath = '%Windows%\\" + present + "'\n"
        "[[record]]\ntype = 'FileEx'\npath = '%Windows%\\" + absent + "'\n"
        "[[record]]\ntype = 'File'\npath = '%Windows%\\Game.lnk'\n"
        "[[record]]\ntype = 'RegKey'\nrootKey = 'HKCU'\nkeyPath = 'Software\\LornCollect'\n";
    ASSERT_TRUE(WriteFileBytes(game.dir() + "reg.lorn.toml", source));
    CreateDirectoryA((game.dir() + "System32File_2").c_str(), nullptr);
    ASSERT_EQ(0u, RunLorntool("compile \"" + game.dir() + "reg.lorn.toml\" -o \"" + game.dir() +
                              "System32File_2\\reg.lorn\"")
                      .exitCode);

    Output collected = RunLorntool("collect \"" + work + "\"");
    // Exit code 1 is expected even though the file that exists was still copied.
    EXPECT_EQ(1u, collected.exitCode) << collected.out;
    EXPECT_EQ("installed copy", ReadFileBytes(GetPackagePath(work, "%Windows%\\" + present)));
    EXPECT_FALSE(Exists(GetPackagePath(work, "%Windows%\\" + absent)));
    // The shortcut record is reported as such and gets no package copy.
    EXPECT_FALSE(Exists(GetPackagePath(work, "%Windows%\\Game.lnk")));
    // The collect output uses the same heading layout as plan, so ParsePlan reads it too.
    Plan lines = ParsePlan(collected.out);
    EXPECT_NE(std::string::npos, lines["action 0"]["title"].find("collected into")) << collected.out;
    EXPECT_NE(std::string::npos, lines["action 1"]["title"].find("not collected")) << collected.out;
    EXPECT_NE(std::string::npos, lines["action 2"]["title"].find("shortcut")) << collected.out;
    // The RegKey record is only listed, never applied.
    EXPECT_FALSE(KeyExists("Software\\LornCollect")) << "collect installs nothing";
    DeleteFileA((windows + present).c_str());
}

}  // namespace
