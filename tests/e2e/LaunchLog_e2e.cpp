// The launch log: the real launcher asked for its log by "/log" or by
// [Option] Log=1, on a folder with every kind of component decision and a
// script with failing records; and the log's words against lorntool plan's.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "base/Gbk.h"
#include "common/DeployScript.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

// Upper bound on each wait for the launcher to end; a launch here runs one installer and applies a
// short script.
const DWORD kLaunchLimitMs = 30000;
// Display name given to the Missing section under [ChineseName]; the log is expected to show it in
// component 2's title as "2 (name)".
const char kName[] = u8"\u8FD0\u884C\u5E93";  // 运行库

// One line of a launch log or one block of a plan: "heading: title" and the
// facts after it, by label.
struct Entry {
    // Text before the first ": " of the line's first part, such as "component 2" or "action 1".
    std::string heading;
    std::string title;
    std::vector<std::pair<std::string, std::string>> facts;

    std::string Fact(const std::string& label) const {
        for (const auto& f : facts)
            if (f.first == label)
                return f.second;
        return "<none>";
    }
};

// Splits at the first ": " only, so a value that holds its own ": " stays whole. For example,
// "result: failed (error 2: x)" gives {"result", "failed (error 2: x)"}. Text with no ": " becomes
// the label with an empty value.
std::pair<std::string, std::string> SplitLabel(const std::string& text) {
    const size_t colon = text.find(": ");
    if (colon == std::string::npos)
        return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 2)};
}

// The log's text lines, each "[time] [Info] [thread] heading: title; label: text; ...".
std::vector<Entry> ParseLog(const std::string& bytes) {
    std::vector<Entry> entries;
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits only on '\n', and the log's lines end in CRLF, so the '\r' left at the
        // end is removed here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Skips three "] " markers (time, level, thread). In "[t] [Info] [7] rights: x", at ends
        // on the 'r' of "rights". If a marker is missing, at becomes npos and the line is reported
        // and skipped.
        size_t at = 0;
        for (int i = 0; i < 3 && at != std::string::npos; ++i) {
            at = line.find("] ", at);
            if (at != std::string::npos)
                at += 2;
        }
        EXPECT_NE(std::string::npos, at) << line;
        EXPECT_NE(std::string::npos, line.find("] [Info] [")) << line;
        if (at == std::string::npos)
            continue;
        Entry entry;
        const std::string text = line.substr(at);
        size_t start = 0;
        // Splits the text on "; ". The first part gives the heading and the title, and each later
        // part gives one labelled fact, in the order it appears.
        for (bool first = true;; first = false) {
            const size_t end = text.find("; ", start);
            // On the last part, end is npos and is passed as the length, so substr takes
            // everything to the end of the line.
            auto part = SplitLabel(text.substr(start, end == std::string::npos ? end : end - start));
            if (first) {
                entry.heading = part.first;
                entry.title = part.second;
            } else {
                entry.facts.push_back(part);
            }
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        entries.push_back(entry);
    }
    return entries;
}

// lorntool plan's output: top lines are headings, indented lines facts.
std::vector<Entry> ParsePlanBlocks(const std::string& text) {
    std::vector<Entry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 2, "  ") == 0) {
            if (!entries.empty())
                entries.back().facts.push_back(SplitLabel(line.substr(2)));
            continue;
        }
        auto part = SplitLabel(line);
        entries.push_back(Entry{part.first, part.second, {}});
    }
    return entries;
}

// Returns the first entry with this heading. An empty title matches any title, so "component 2"
// alone finds the decision line, and "installer ended" picks the later line.
const Entry* Find(const std::vector<Entry>& entries, const std::string& heading,
                  const std::string& title = std::string()) {
    for (const Entry& e : entries)
        if (e.heading == heading && (title.empty() || e.title == title))
            return &e;
    return nullptr;
}

// Builds "error N: " followed by the system's message for the error in the default language, with
// trailing CR, LF and spaces cut, as the text the log is expected to carry inside "failed (...)".
std::string ErrorLine(DWORD error) {
    wchar_t text[512] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, 512, nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' '))
        --n;
    EXPECT_GT(n, 0u) << "the system has no text for error " << error;
    return Format("error %lu: ", static_cast<unsigned long>(error)) + Utf8(text, n);
}

// One lornRun.ini component section; exe defaults to the fake installer in redist\.
std::string Component(const std::string& section, const std::string& type,
                      const std::string& path, const std::string& parameter,
                      const std::string& exe = "redist\\fake_installer.exe") {
    return "[" + section + "]\r\ntype=" + type + "\r\npath=" + path + "\r\nexe=" + exe +
           "\r\nparameter=" + parameter + "\r\n";
}

// A game folder with one component of each decision and a script whose
// records are applied, fail and step aside.
class LoggedGame {
public:
    // Each instance gets its own registry key and Windows file name, from the process id and a
    // counter, so repeated cases and parallel runs do not meet. work is the game folder without
    // its trailing backslash.
    LoggedGame(const std::string& name, const std::string& option) : game(name) {
        static int counter = 0;
        work = game.dir().substr(0, game.dir().size() - 1);
        base = Format("Software\\LornLaunchLog\\%lu_%d", GetCurrentProcessId(), ++counter);
        fileName = Format("lorn_log_%lu_%d.txt", GetCurrentProcessId(), counter);
        // Missing's installer is told to create this file, which its filefind path checks.
        // NoInstaller checks the same path but has no installer to run.
        marker = game.dir() + "runtime.dll";
        // present.dll exists before the launch, so Present's filefind finds it and the component
        // is installed.
        EXPECT_TRUE(WriteFileBytes(game.dir() + "present.dll", "x"));
        game.WriteList("[ModuleName]\r\n1=Present\r\n2=Missing\r\n3=Unusable\r\n4=NoInstaller\r\n" +
                       Component("Present", "filefind", game.dir() + "present.dll", "/never") +
                       Component("Missing", "FileFind", marker,
                                 "/create=" + marker + " /exit=3010") +
                       Component("Unusable", "registry", "SOFTWARE", "/never") +
                       Component("NoInstaller", "filefind", marker, "", "redist\\absent.exe") +
                       "[ChineseName]\r\nMissing=" + kName + "\r\n" + option);
        game.WriteStart("game.exe", "-window");

        // ScriptBuilder takes the root key as a number rather than an HKEY.
        const uint32_t hkcu = 0x80000001u;  // HKEY_CURRENT_USER
        ScriptBuilder script;
        // Record 0 creates its key and is applied. Record 1 writes into a key nothing creates and
        // fails with file not found. Record 2 targets Windows with no package copy and fails with
        // path not found. Record 3 lies inside the game folder and is skipped.
        script.RegKey(hkcu, base + "\\Made");
        // No record makes the value's key.
        script.RegText(hkcu, base + "\\Absent", "Path", "%WorkPath%\\game.exe");
        script.File("%Windows%\\" + fileName);  // no package copy
        script.File(work + "\\inside.txt");
        // The script is read from reg.lorn in the package folder under the game folder, so that
        // folder has to exist before the file is written.
        const std::string folder = work + "\\" + PACKAGE_FOLDER;
        EXPECT_TRUE(CreateDirectories(folder));
        EXPECT_TRUE(WriteFileBytes(folder + "\\reg.lorn", script.Bytes()));
    }
    // Deletes the whole parent key, which also removes any key created by a Made record during the
    // launch.
    ~LoggedGame() { SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\LornLaunchLog"); }

    // The launch's log, read once the launcher has ended, as UTF-8 from the
    // file's GBK; empty without one.
    std::string Launch(const std::string& arguments) {
        // Waits for the game's start record as well as the launcher's exit, so the game line and
        // the total line are already in the log. The first "launcher *.log" found is read and
        // converted from GBK.
        EXPECT_TRUE(game.Start(std::string(), arguments));
        EXPECT_TRUE(game.WaitForExit(kLaunchLimitMs));
        EXPECT_TRUE(game.WaitForGameStart(10000));
        WIN32_FIND_DATAW data;
        FindHandle find(FindFirstFileW(Wide(game.dir() + "Log\\launcher *.log").c_str(), &data));
        if (!find)
            return std::string();
        return Utf8FromGbk(ReadFileBytes(game.dir() + "Log\\" + Utf8(data.cFileName)));
    }

    GameFolder game;
    std::string work;
    std::string base;
    std::string fileName;
    std::string marker;
};

TEST(LaunchLog, NamesEveryDecisionWhenAskedAndNothingElse) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* option;  // appended to lornRun.ini
        bool logs;
    };
    const Case cases[] = {
        {"switch", "/log", "", true},
        {"switch in capitals among others", "-x /LOG", "", true},
        {"list option", "", "[Option]\r\nLog=1\r\n", true},
        {"neither", "/logs", "[Option]\r\nLog=0\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedGame g("launchlog", c.option);
        const std::string log = g.Launch(c.arguments);
        // The launch itself is the same either way.
        std::vector<FixtureEvent> installer = g.game.InstallerEvents();
        // Two installer records, a start and an end, come only from Missing. The others are
        // installed or skipped, whether or not a log is written.
        ASSERT_EQ(2u, installer.size());
        ASSERT_EQ(1u, g.game.GameEvents().size());
        if (!c.logs) {
            // Without logging, not even the Log folder is created.
            EXPECT_FALSE(Exists(g.game.dir() + "Log")) << log;
            continue;
        }
        ASSERT_FALSE(log.empty());
        const std::vector<Entry> lines = ParseLog(log);

        const Entry* first = Find(lines, "launch");
        ASSERT_NE(nullptr, first) << log;
        EXPECT_NE(std::string::npos, first->title.find("launcher.exe")) << log;
        EXPECT_EQ(g.game.dir(), first->Fact("folder"));

        struct Expected {
            const char* heading;
            const char* label;
            std::string text;
        };
        const Expected expected[] = {
            {"component 1", "section", "Present"},
            {"component 1", "verdict", "installed"},
            {"component 2", "verdict", "missing"},
            {"component 2", "command",
             "\"" + g.game.dir() + "redist\\fake_installer.exe\" /create=" + g.marker +
                 " /exit=3010"},
            {"component 2", "directory", g.game.dir()},
            {"component 3", "section", "Unusable"},
            {"component 3", "verdict", "skipped"},
            {"component 3", "reason", "type 'registry' is neither regread nor filefind"},
            {"component 4", "verdict", "skipped"},
            {"component 4", "reason",
             "redist\\absent.exe is not in the game folder (installer missing)"},
            {"action 0", "creates key", "HKEY_CURRENT_USER\\" + g.base + "\\Made (missing)"},
            {"action 0", "result", "applied"},
            {"action 1", "key", "HKEY_CURRENT_USER\\" + g.base + "\\Absent (missing)"},
            {"action 1", "data", g.work + "\\game.exe"},
            {"action 1", "writes", "no"},
            {"action 1", "result", "failed (" + ErrorLine(ERROR_FILE_NOT_FOUND) + ")"},
            {"action 2", "destination", GetWindowsDir() + g.fileName + " (missing)"},
            {"action 2", "copies", "no"},
            // Not even the package copy's folder is there.
            {"action 2", "result", "failed (" + ErrorLine(ERROR_PATH_NOT_FOUND) + ")"},
            {"action 3", "file", g.work + "\\inside.txt (inside the game folder: nothing is copied)"},
            {"action 3", "result", "skipped"},
            // Wine runs every program with full rights: the road of an
            // elevated launch, everything in this process.
            {"rights", "asked", "no, already elevated"},
            {"rights", "game", "by this process, elevated"},
            {"game", "game parameters", "-window"},
            {"game", "directory", g.work},
            {"game", "result", "started"},
        };
        // Find returns the first line with each heading, so the "component 2" facts come from the
        // decision line and not from its "installer ended" line.
        for (const Expected& e : expected) {
            const Entry* entry = Find(lines, e.heading);
            ASSERT_NE(nullptr, entry) << e.heading << "\n" << log;
            EXPECT_EQ(e.text, entry->Fact(e.label)) << e.heading << " " << e.label << "\n" << log;
        }
        EXPECT_EQ(std::string("2 (") + kName + ")", Find(lines, "component 2")->title);
        EXPECT_EQ(g.game.dir() + "game.exe (exists)", Find(lines, "game")->title);

        const Entry* ended = Find(lines, "component 2", "installer ended");
        ASSERT_NE(nullptr, ended) << log;
        EXPECT_EQ("3010", ended->Fact("exit code"));
        EXPECT_EQ("installed, restart needed", ended->Fact("result"));
        EXPECT_NE(std::string::npos, ended->Fact("duration").find(" ms"));
        const Entry* total = Find(lines, "total");
        ASSERT_NE(nullptr, total) << log;
        EXPECT_NE(std::string::npos, total->title.find(" ms"));

        // One line per decision, in the launch's order.
        std::vector<std::string> order;
        for (const Entry& e : lines)
            order.push_back(e.heading);
        // Component 2 appears twice: once for its decision and once when its installer ends.
        const std::vector<std::string> want = {
            "launch",   "package", "component 1", "component 2", "component 2", "component 3",
            "component 4", "script",   "action 0",    "action 1",    "action 2",
            "action 3", "rights",      "game",        "total"};
        EXPECT_EQ(want, order) << log;
    }
}

TEST(LaunchLog, SaysWhatThePlanSaysInTheSameWords) {
    LoggedGame g("launchlog-plan", "");
    // The plan runs before the launch, because the launch creates runtime.dll and the Made key.
    // Once those exist, the plan would judge Missing and action 0 against a changed folder.
    ToolOutput planned = RunLorntool("plan \"" + g.game.dir() + "\"");
    ASSERT_EQ(0u, planned.exitCode) << planned.out;
    const std::vector<Entry> plan = ParsePlanBlocks(planned.out);
    const std::string log = g.Launch("/log");
    const std::vector<Entry> lines = ParseLog(log);

    int compared = 0;
    for (const Entry& line : lines) {
        // Only decision lines are compared. Their facts, without the outcome "result", must match
        // the plan block's facts in the same order.
        const bool decision = line.heading.compare(0, 10, "component ") == 0 ||
                              line.heading.compare(0, 7, "action ") == 0 ||
                              line.heading == "script";
        if (!decision || line.title == "installer ended")
            continue;
        SCOPED_TRACE(line.heading);
        const Entry* block = Find(plan, line.heading);
        ASSERT_NE(nullptr, block) << planned.out;
        EXPECT_EQ(block->title, line.title);
        std::vector<std::pair<std::string, std::string>> facts;
        for (const auto& f : line.facts)
            if (f.first != "result")
                facts.push_back({f.first, f.second});
        EXPECT_EQ(block->facts, facts) << planned.out << "\n" << log;
        ++compared;
    }
    // Four components, the script line and four actions make 9.
    EXPECT_EQ(9, compared) << log;  // four components, the script and four actions

    // The game, which the plan gives as two lines of its own.
    const Entry* game = Find(lines, "game");
    ASSERT_NE(nullptr, game);
    ASSERT_NE(nullptr, Find(plan, "game"));
    EXPECT_EQ(Find(plan, "game")->title, game->title);
    // The log keeps the game's parameters as a fact of the game line, while the plan gives them as
    // a block of their own whose title is the parameters.
    EXPECT_EQ(Find(plan, "game parameters")->title, game->Fact("game parameters"));
}

}  // namespace

namespace {

// Ends what the process parent started (the window the shell opened on a
// folder), so that nothing outlives the test holding its output open.
void EndChildrenOf(DWORD parent) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != parent)
            continue;
        Handle child(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (child)
            TerminateProcess(child.get(), 0);
    }
}

TEST(LaunchLog, OneWordForEachOutcomeAndWhereStartIniWasLookedFor) {
    GameFolder game("outcomes");
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "-window");
    const std::string work = game.dir().substr(0, game.dir().size() - 1);
    const std::string base = Format("Software\\LornLaunchLog\\%lu_words", GetCurrentProcessId());

    ScriptBuilder script;
    // The same directory twice: the first record is applied and the second finds it already there.
    script.Directory(work + "\\made");
    script.Directory(work + "\\made");
    // regsvr32 on a DLL that does not exist; the log is expected to show its exit code 3.
    std::unique_ptr<CRegsvrCommandAction> regsvr(new CRegsvrCommandAction());
    regsvr->program = "regsvr32";
    regsvr->parameters = "/s " + work + "\\absent.dll";
    script.Add(std::move(regsvr));
    // A DWORD value in a key nothing creates, expected to fail with file not found.
    std::unique_ptr<CRegValueAction> value(new CRegValueAction());
    value->rootKey = 0x80000001u;  // HKEY_CURRENT_USER
    value->keyPath = base + "\\Absent";
    value->valueName = "Path";
    value->valueType = REG_DWORD;
    EXPECT_TRUE(value->valueData.New(4, 1));
    script.Add(std::move(value));
    ASSERT_TRUE(CreateDirectories(work + "\\" + PACKAGE_FOLDER));
    ASSERT_TRUE(WriteFileBytes(work + "\\" + PACKAGE_FOLDER + "\\reg.lorn", script.Bytes()));

    // Started from a folder without Start.ini, as a shortcut without
    // "Start in" does.
    const std::string elsewhere = ScratchDir("outcomes-elsewhere");
    // The launcher starts in a folder with no Start.ini, so it names no game and opens the game
    // folder through the shell.
    ASSERT_TRUE(game.Start(elsewhere, "/log"));
    const bool ended = game.WaitForExit(kLaunchLimitMs);
    // Runs before the exit is asserted, so the shell's folder window is ended even when the
    // launcher has not finished.
    EndChildrenOf(game.Pid());
    ASSERT_TRUE(ended);
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(Wide(game.dir() + "Log\\launcher *.log").c_str(), &data));
    ASSERT_TRUE(find);
    const std::string log = Utf8FromGbk(ReadFileBytes(game.dir() + "Log\\" + Utf8(data.cFileName)));
    const std::vector<Entry> lines = ParseLog(log);

    const struct {
        const char* heading;
        std::string result;
    } outcomes[] = {
        {"action 0", "applied"},
        {"action 1", "already there"},
        {"action 2", "failed (exit code 3)"},
        {"action 3", "failed (" + ErrorLine(ERROR_FILE_NOT_FOUND) + ")"},
    };
    for (const auto& o : outcomes) {
        const Entry* entry = Find(lines, o.heading);
        ASSERT_NE(nullptr, entry) << o.heading << "\n" << log;
        EXPECT_EQ(o.result, entry->Fact("result")) << o.heading << "\n" << log;
    }

    const Entry* started = Find(lines, "game");
    ASSERT_NE(nullptr, started) << log;
    // The log names the current directory where Start.ini was looked for, not the game folder.
    EXPECT_EQ("none named: " + elsewhere +
                  "Start.ini is missing (Start.ini is read from the current directory, which a "
                  "shortcut sets in \"Start in\")",
              started->title);
    EXPECT_EQ(game.dir() + " (the game folder, through the shell)", started->Fact("opens"));
    // The shell is started in the current directory, without its trailing backslash.
    EXPECT_EQ(elsewhere.substr(0, elsewhere.size() - 1), started->Fact("directory"));
    EXPECT_EQ("folder opened", started->Fact("result"));
    EXPECT_TRUE(game.GameEvents().empty());

    // lorntool plan, which looks from the game folder, says the same of a
    // folder without Start.ini.
    DeleteFileW(Wide(game.dir() + "Start.ini").c_str());
    ToolOutput planned = RunLorntool("plan \"" + game.dir() + "\"");
    ASSERT_EQ(0u, planned.exitCode) << planned.out;
    const std::vector<Entry> plan = ParsePlanBlocks(planned.out);
    ASSERT_NE(nullptr, Find(plan, "game")) << planned.out;
    EXPECT_EQ(0u, Find(plan, "game")->title.find("none named: " + game.dir() + "Start.ini is missing"))
        << planned.out;
    SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\LornLaunchLog");
}

}  // namespace
