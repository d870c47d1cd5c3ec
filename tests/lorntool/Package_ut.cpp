// Whole packages: build from a project file, dump back to one, and check a
// game folder the way the launcher would use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "PeFixture.h"
#include "ToolRun.h"
#include "base/Gbk.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/FileSys.h"
#include "config/IniText.h"
#include "tools/lorntool/TextForm.h"

#ifdef _WIN32
#include "base/WinText.h"
#include "config/IniFile.h"
#endif

using namespace tooltest;

namespace {

// An INI file as the launcher sees it: sections in order, each with its
// keys in order and the value a lookup of the key gives.
using Keys = std::vector<std::pair<std::string, std::string>>;
using Fold = std::vector<std::pair<std::string, Keys>>;

// Reads bytes as the launcher would answer lookups, so two files with different spacing, comments
// or quoting compare equal when they read the same.
Fold FoldBytes(const std::string& bytes) {
    const IniDoc doc = ParseIni(bytes);
    Fold fold;
    for (const IniSection& s : doc.sections) {
        // Find returns the first section of a name, so a repeated section is skipped: no lookup
        // reaches it.
        if (doc.Find(s.name) != &s)
            continue;
        Keys keys;
        for (const IniKey& k : s.keys) {
            // Only named keys are listed. Each takes Get's value, so a key repeated later in a
            // section shows the first value twice.
            if (!k.name.empty())
                keys.emplace_back(k.name, doc.Get(s.name, k.name));
        }
        fold.emplace_back(s.name, keys);
    }
    return fold;
}

#ifdef _WIN32
// The same through the launcher's own reader, which answers in UTF-8: its
// key names and values of each section, shown as GBK again.
Fold FoldLauncher(const std::string& path) {
    // Read parses the file, and lookups then go through GetKeys and GetString, the calls the
    // launcher makes.
    const IniFile ini(fsys::Absolute(path));
    const IniDoc doc = ini.Read();
    Fold fold;
    for (const IniSection& s : doc.sections) {
        if (doc.Find(s.name) != &s)
            continue;
        // The reader takes and gives UTF-8, so the GBK section name is converted on the way in and
        // answers are converted back for comparison.
        const std::string section = Utf8FromGbk(s.name);
        StringList names;
        ini.GetKeys(section.c_str(), names);
        Keys keys;
        for (const std::string& k : names)
            keys.emplace_back(GbkFromUtf8(k),
                              GbkFromUtf8(ini.GetString(section.c_str(), k.c_str(), nullptr)));
        fold.emplace_back(s.name, keys);
    }
    return fold;
}
#endif

// One text line per section and per key, so a mismatch prints as a readable diff.
std::string Show(const Fold& fold) {
    std::string out;
    for (const auto& s : fold) {
        out += "[" + s.first + "]\n";
        for (const auto& k : s.second)
            out += "  " + k.first + "=" + k.second + "\n";
    }
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Gbk(const std::string& utf8) {
    std::string gbk;
    // Strict conversion fails on a character GBK lacks, which flags a bad literal in the data
    // rather than comparing mangled bytes.
    EXPECT_TRUE(GbkFromUtf8Strict(utf8, gbk, nullptr)) << utf8;
    return gbk;
}

std::string Script(const std::string& text) {
    std::string image, error;
    // On a compile error the failure is recorded and whatever image resulted is returned.
    EXPECT_TRUE(CompileScript(text, "script.toml", image, error)) << error;
    return image;
}

// Relative paths for Lay use '/', here and below, whatever the platform.
const std::string kScriptPath = "System32File_2/reg.lorn";

// Dump a folder into a project, build that project into a new folder, and
// compare what the launcher reads in the two.
void ExpectRoundTrip(const std::string& original) {
    // The project and the rebuilt folder get fresh scratch paths on each call.
    const std::string project = ScratchPath("again.project.toml");
    const std::string rebuilt = ScratchPath("rebuilt");
    ToolResult r = RunTool({"dump", original, "-o", project});
    // Dump must be clean; the rebuild may warn but must not fail.
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
    r = RunTool({"build", project, "-o", rebuilt});
    ASSERT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err << ReadFile(project);
    for (const char* name : {"lornRun.ini", "Start.ini"}) {
        const std::string before = ReadFile(Join(original, name));
        const std::string after = ReadFile(Join(rebuilt, name));
        // The files need not match byte for byte, only in what the launcher reads from them.
        EXPECT_EQ(Show(FoldBytes(before)), Show(FoldBytes(after))) << name;
        // Guards against both folds being empty and so equal without proving anything.
        EXPECT_FALSE(FoldBytes(after).empty()) << name;
#ifdef _WIN32
        // On Windows the launcher's own reader must also agree with FoldBytes, for the original
        // and for the rebuild.
        EXPECT_EQ(Show(FoldLauncher(Join(original, name))), Show(FoldBytes(before))) << name;
        EXPECT_EQ(Show(FoldLauncher(Join(rebuilt, name))), Show(FoldBytes(before))) << name;
#endif
    }
    const std::string script = Join(Join(original, "System32File_2"), "reg.lorn");
    // The script must come back byte for byte. Hex dumps make a difference readable.
    EXPECT_EQ(FormatHex(ReadFile(Join(Join(rebuilt, "System32File_2"), "reg.lorn"))),
              FormatHex(ReadFile(script)));
}

// The lorntool reference's script example with components of both types, a game and
// package copies, in a game folder with a Chinese name.
std::string EveryRecordProject(const std::string& sourceDir) {
    // Source files for the two records that copy a file into the package.
    EXPECT_TRUE(Lay(sourceDir, {{"files/vendor_rt.dll", "DLL"}, {"files/游戏.lnk", "LNK"}}));
    std::string records = ReferenceToml("## The text form");
    const std::string file = "path = '%Windows%\\system32\\vendor_rt.dll'\n";
    const std::string link = "path = '%Desktop%\\游戏.lnk'\n";
    // Without both anchors, find would give npos and the replace below would throw
    // std::out_of_range.
    EXPECT_TRUE(Has(records, file) && Has(records, link));
    // A source line follows each path, so build copies that file into the mirror.
    records.replace(records.find(file), file.size(), file + "source = 'files/vendor_rt.dll'\n");
    records.replace(records.find(link), link.size(), link + "source = 'files/游戏.lnk'\n");
    // Component one has an explicit key, component two none (so it is listed by its position, 2),
    // and component three repeats the first name. The two parameters exercise outer blanks and
    // inner double quotes, which the INI form must keep intact.
    return "[[component]]\n"
           "key = '甲'\n"
           "name = '运行库'\n"
           "display = '运行库 A'\n"
           "path = 'SOFTWARE\\Vendor\\Runtime'\n"
           "type = 'RegRead'\n"
           "exe = 'redist\\runtime.msi'\n"
           "parameter = ' /qn '\n"
           "[[component]]\n"
           "name = 'Data'\n"
           "type = 'filefind'\n"
           "path = 'Game\\data.pak'\n"
           "exe = 'redist\\数据.exe'\n"
           "parameter = '\"quoted\"'\n"
           "[[component]]\n"
           "name = '运行库'\n"
           "[game]\n"
           "exe = 'bin\\游戏.exe'\n"
           "cmd = '-lang zh_CN'\n" +
           records;
}

TEST(Package, BuildThenDumpThenBuildGivesTheSamePackage) {
    const std::string sources = ScratchPath("sources");
    const std::string project = Join(sources, "every.project.toml");
    ASSERT_TRUE(Lay(sources, {{"every.project.toml", EveryRecordProject(sources)}}));
    const struct {
        const char* label;
        std::string project;
    } cases[] = {{"demo", SourcePath(LORNTOOL_DEMO_SOURCE)}, {"every record", project}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A folder name with blanks and Chinese characters, so that paths are carried correctly
        // through every step.
        const std::string dir = ScratchPath("game") + Native(" 游戏 目录");
        const ToolResult r = RunTool({"build", c.project, "-o", dir});
        ASSERT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
        ExpectRoundTrip(dir);
    }
    // The script is what compile makes of the same records, the copies are
    // in the package mirror, and the INI files are GBK with CR LF.
    const std::string dir = ScratchPath("every");
    // Built into a plain folder for the byte-level checks below.
    ASSERT_LE(RunTool({"build", project, "-o", dir}).exitCode, CHECK_WARNINGS);
    const std::string mirror = Join(dir, "System32File_2");
    EXPECT_EQ(FormatHex(ReadFile(Join(mirror, "reg.lorn"))),
              FormatHex(Script(ReferenceToml("## The text form"))));
    EXPECT_EQ(ReadFile(Join(Join(Join(mirror, "%Windows%"), "system32"), "vendor_rt.dll")), "DLL");
    EXPECT_EQ(ReadFile(Join(Join(mirror, "%Desktop%"), Native("游戏.lnk"))), "LNK");
    const std::string list = ReadFile(Join(dir, "lornRun.ini"));
    // The expected text is converted to GBK because lornRun.ini holds GBK bytes. The ModuleName
    // keys are 甲, then 2 and 3 by position.
    EXPECT_TRUE(Has(list, Gbk("[ModuleName]\r\n甲=运行库\r\n2=Data\r\n3=运行库\r\n"))) << list;
    EXPECT_TRUE(Has(list, Gbk("[运行库]\r\npath=SOFTWARE\\Vendor\\Runtime\r\ntype=RegRead\r\n")));
    // A value with outer blanks is written quoted, and reading strips the quotes again, as the
    // fold below shows.
    EXPECT_TRUE(Has(list, "parameter=\" /qn \"\r\n"));
    EXPECT_TRUE(Has(list, Gbk("[ChineseName]\r\n运行库=运行库 A\r\n")));
    const Fold fold = FoldBytes(list);
    EXPECT_TRUE(Has(Show(fold), "  parameter= /qn \n[Data]\n")) << Show(fold);
    // The value '"quoted"' reads back with its double quotes, so the writer quotes it so that
    // reading removes only the outer pair.
    EXPECT_TRUE(Has(Show(fold), "  parameter=\"quoted\"\n")) << Show(fold);
}

TEST(Package, DumpReadsAHandWrittenFolderAsTheLauncherDoes) {
    const std::string dir = ScratchPath("hand");
    // A hand-written list with a comment, blanks around a key and value, a blank line, an
    // upper-case TYPE, a single-quoted exe, a double-quoted parameter, a second path that no
    // lookup reaches, and the launcher's own [Option] section.
    ASSERT_TRUE(Lay(dir, {{"lornRun.ini",
               Gbk("; written by hand\r\n"
                   "[ModuleName]\r\n"
                   "  first = Alpha  \r\n"
                   "second=Beta\r\n"
                   "\r\n"
                   "[Alpha]\r\n"
                   "path = SOFTWARE\\Alpha\r\n"
                   "TYPE=regread\r\n"
                   "exe='redist\\a.exe'\r\n"
                   "parameter=\"  spaced  \"\r\n"
                   "path=SOFTWARE\\Shadowed\r\n"
                   "[Beta]\r\n"
                   "type=filefind\r\n"
                   "path=系统\\b.dll\r\n"
                   "exe=redist\\b.msi\r\n"
                   "[ChineseName]\r\n"
                   "Alpha=甲组件\r\n"
                   "Beta=乙组件\r\n"
                   "[Option]\r\n"
                   "Log=1\r\n")},
              {"Start.ini", "[Option]\r\n; the game\r\nexe = game.exe\r\ncmd=\r\n"},
              {kScriptPath, Script("[[record]]\ntype = 'File'\npath = 'C:\\x\\y.dll'\n")},
              {"System32File_2/C/x/y.dll", "Y"}}));
    const std::string project = ScratchPath("hand.project.toml");
    ToolResult r = RunTool({"dump", dir, "-o", project});
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
    const std::string text = ReadFile(project);
    // The key 'first' is kept, display comes from [ChineseName], and type keeps the value as
    // written.
    EXPECT_TRUE(Has(text, "key = 'first'\nname = 'Alpha'\ndisplay = '甲组件'\npath = "
                          "'SOFTWARE\\Alpha'\ntype = 'regread'")) << text;
    EXPECT_TRUE(Has(text, "parameter = '  spaced  '\n# lornRun.ini:11: not read")) << text;
    // The record's copy under System32File_2 becomes a source.
    EXPECT_TRUE(Has(text, "source = '")) << text;
    // The launcher's own option, a launch log at every start, is no
    // component and goes with the rest.
    EXPECT_TRUE(Has(text, "\n[launcher]\nlog = true\n")) << text;
    const ToolResult checked = RunTool({"check", dir});
    // [Option] is the launcher's own section, so check raises nothing about it.
    EXPECT_FALSE(Has(checked.out + checked.err, "[Option]")) << checked.out << checked.err;
    // Folded through the launcher's reader the rebuilt files equal the
    // original apart from the shadowed key, which no lookup reaches.
    const std::string rebuilt = ScratchPath("hand-rebuilt");
    r = RunTool({"build", project, "-o", rebuilt});
    ASSERT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    Fold original = FoldBytes(ReadFile(Join(dir, "lornRun.ini")));
    // original[1] is [Alpha] ([ModuleName] comes first). Its keys are path, TYPE, exe, parameter
    // and path again, so index 4 is the shadowed path the rebuild drops.
    Keys& alpha = original[1].second;
    alpha.erase(alpha.begin() + 4);
    // The rebuild writes the key in lower case.
    for (auto& k : alpha)
        if (k.first == "TYPE")
            k.first = "type";
    EXPECT_EQ(Show(FoldBytes(ReadFile(Join(rebuilt, "lornRun.ini")))), Show(original));
    // The record's copy goes back to the same mirror place.
    EXPECT_EQ(ReadFile(Join(Join(Join(Join(rebuilt, "System32File_2"), "C"), "x"), "y.dll")), "Y");
#ifdef _WIN32
    // The hand-written file reads the same through the launcher's reader as through FoldBytes.
    EXPECT_EQ(Show(FoldLauncher(Join(dir, "lornRun.ini"))),
              Show(FoldBytes(ReadFile(Join(dir, "lornRun.ini")))));
#endif
}

// Installers, the game and the launcher come from the project file too:
// build writes the whole folder and says what it wrote, and dump gives
// the sources back.
TEST(Package, ACompletePackageFromOneProjectFile) {
    const PeFixture launcher = MakePe(PeParts());
    PeFixture otherLauncher = launcher;
    // One byte differs, so the two launchers can be told apart after stamping.
    otherLauncher.bytes[0x208] = 'O';
    const std::string sources = ScratchPath("complete");
    const std::string project = Join(sources, "game.project.toml");
    // Both components name one installer: 'redist\setup.exe' and 'redist/SETUP.EXE' are one place,
    // and both sources are the same file, so the build is clean and writes it once.
    ASSERT_TRUE(Lay(sources, {{"game.project.toml",
                               "[[component]]\n"
                               "name = 'Runtime'\n"
                               "display = '运行库'\n"
                               "type = 'regread'\n"
                               "path = 'SOFTWARE\\Vendor'\n"
                               "exe = 'redist\\setup.exe'\n"
                               "source = 'staging/setup.exe'\n"
                               "[[component]]\n"
                               "name = 'Data'\n"
                               "display = '数据'\n"
                               "type = 'filefind'\n"
                               "path = 'data.pak'\n"
                               "exe = 'redist/SETUP.EXE'\n"
                               "source = 'staging/./setup.exe'\n"
                               "[game]\n"
                               "exe = 'bin\\游戏.exe'\n"
                               "source = 'staging/game.exe'\n"
                               "[launcher]\n"
                               "source = 'staging/launcher.exe'\n"
                               "[[record]]\n"
                               "type = 'File'\n"
                               "path = '%Windows%\\a.ini'\n"
                               "source = 'staging/a.ini'\n"},
                              {"staging/setup.exe", "SETUP"},
                              {"staging/game.exe", "GAME"},
                              {"staging/launcher.exe", launcher.bytes},
                              {"staging/other.exe", otherLauncher.bytes},
                              {"staging/a.ini", "A"}}));
    const std::string out = ScratchPath("game");
    ToolResult r = RunTool({"build", project, "-o", out});
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.out << r.err;
    // Tree maps each relative path to its content.
    const auto tree = Tree(out);
    EXPECT_EQ(tree.at("redist/setup.exe"), "SETUP");
    EXPECT_EQ(tree.at("bin/游戏.exe"), "GAME");
    // launcher.exe must equal what Stamped makes of the fixture with the manifest that was
    // written.
    EXPECT_EQ(tree.at("launcher.exe"),
              Stamped(launcher, tree.at("System32File_2/manifest.txt")));
    EXPECT_EQ(tree.at("System32File_2/%Windows%/a.ini"), "A");
    size_t bytes = 0;
    for (const auto& f : tree)
        bytes += f.second.size();
    // Eight files: lornRun.ini, Start.ini, reg.lorn, manifest.txt, the a.ini copy, one installer
    // for two components, the game and launcher.exe.
    EXPECT_EQ(tree.size(), 8u);
    // The summary's byte count is the sum over every file just read.
    EXPECT_TRUE(Has(r.out, ": wrote 8 files, " + std::to_string(bytes) +
                               " bytes: lornRun.ini, Start.ini, reg.lorn, manifest.txt, "
                               "1 package copy, 1 installer, the game, launcher.exe\n"))
        << r.out;
    r = RunTool({"check", out});
    EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.out;

    // dump, then build the dump: the same folder.
    const std::string dumped = Join(sources, "dumped.toml");
    r = RunTool({"dump", out, "-o", dumped});
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
    const std::string text = ReadFile(dumped);
    EXPECT_TRUE(Has(text, "exe = 'redist\\setup.exe'\nsource = '")) << text;
    EXPECT_TRUE(Has(text, "exe = 'bin\\游戏.exe'\nsource = '")) << text;
    EXPECT_TRUE(Has(text, "[launcher]\nsource = '")) << text;
    // The dump's sources point into the built folder, which lies outside the dump's own folder, so
    // the dump says a rebuild needs --allow-outside.
    EXPECT_TRUE(Has(text, "with --allow-outside")) << text;
    const std::string again = ScratchPath("again");
    r = RunTool({"build", dumped, "-o", again});
    // Without the flag the rebuild is refused.
    EXPECT_EQ(r.exitCode, CHECK_INVALID) << "the sources lie outside the dump's folder";
    r = RunTool({"build", dumped, "-o", again, "--allow-outside"});
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.out << r.err;
    // With the flag the whole tree comes back identical, stamped launcher included.
    EXPECT_EQ(Tree(again), tree);

    // --launcher names the launcher on the command line, over [launcher].
    const std::string other = ScratchPath("other");
    // --launcher takes precedence over [launcher] in the project.
    r = RunTool({"build", project, "-o", other, "--launcher",
                 Join(Join(sources, "staging"), "other.exe")});
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.out << r.err;
    EXPECT_EQ(ReadFile(Join(other, "launcher.exe")),
              Stamped(otherLauncher, ReadFile(Join(other, "System32File_2/manifest.txt"))));

    // Not over another file of the package, though.
    const std::string clash = Join(sources, "clash.toml");
    // 'Launcher.exe' folds to launcher.exe, so the installer and the launcher would share one
    // place.
    ASSERT_TRUE(WriteFile(clash, "[[component]]\nname = 'A'\ntype = 'regread'\n"
                                 "exe = 'Launcher.exe'\nsource = 'staging/setup.exe'\n"
                                 "[game]\nexe = 'staging\\game.exe'\n"));
    const std::string none = ScratchPath("none");
    r = RunTool({"build", clash, "-o", none, "--launcher",
                 Join(Join(sources, "staging"), "other.exe")});
    EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
    // The message names the clashing component and the folded place.
    EXPECT_TRUE(Has(r.err, "other.exe: component 1 places another file at the same place "
                           "('launcher.exe')"))
        << r.err;
    // A refused build leaves no folder.
    EXPECT_FALSE(fsys::Exists(none));
}

// A clean package, and one package per finding: the place and exit code.
TEST(Package, CheckReportsEachFindingWithItsPlace) {
    // The trailing comments give each line's number, which the expected messages cite.
    const std::string list =
        "[ModuleName]\r\n"          // 1
        "1=Reg\r\n"                 // 2
        "2=Find\r\n"                // 3
        "\r\n"                      // 4
        "[Reg]\r\n"                 // 5
        "type=regread\r\n"          // 6
        "path=SOFTWARE\\Vendor\r\n" // 7
        "exe=redist\\setup.exe\r\n" // 8
        "parameter=/q\r\n"          // 9
        "\r\n"                      // 10
        "[Find]\r\n"                // 11
        "type=filefind\r\n"         // 12
        "path=system32\\a.dll\r\n"  // 13
        "exe=redist\\setup.exe\r\n" // 14
        "\r\n"                      // 15
        "[ChineseName]\r\n"         // 16
        "Reg=Runtime\r\n"           // 17
        "Find=Data\r\n";            // 18
    const std::string start = "[Option]\r\nexe=game.exe\r\ncmd=-w\r\n";
    const std::string script = "[[record]]\ntype = 'File'\npath = '%Windows%\\a.ini'\n";
    // One byte more than the 2047 the launcher reads.
    const std::string longText(2048, 'x');
    std::string manyKeys;
    for (int i = 0; i < 300; ++i)
        manyKeys += "key" + std::to_string(1000 + i) + "=Reg\r\n";

    struct Case {
        const char* label;
        // An empty name changes nothing. A leading '-' drops the named file from the package
        // instead.
        const char* file;  // the file changed, "" for none; "-name" removes it
        std::string from, to;
        int exitCode;
        std::string output;
        const char* counts;
    };
    const char* const E = "1 errors, 0 warnings";
    const char* const W = "0 errors, 1 warnings";
    // Each case edits one file by replacing its first occurrence of from with to. The expected
    // output and the totals line pin both the finding and how it is counted.
    const Case cases[] = {
        {"clean", "", "", "", CHECK_CLEAN, ": 0 errors, 0 warnings, 0 notes", "0 errors, 0 warnings"},
        {"no section", "lornRun.ini", "2=Find\r\n", "2=Find\r\n3=Gone\r\n", CHECK_INVALID,
         "lornRun.ini:4: error: component 3 (3=Gone): there is no section [Gone]", E},
        {"section no key names", "lornRun.ini", "2=Find", "", CHECK_WARNINGS,
         "lornRun.ini:11: warning: no key of [ModuleName] names [Find]", "0 errors, 2 warnings"},
        {"installer missing", "lornRun.ini", "redist\\setup.exe\r\nparameter", "redist\\gone.exe\r\nparameter",
         CHECK_WARNINGS, "lornRun.ini:8: warning: component 1 (1=Reg): installer 'redist\\gone.exe' is not in the folder", W},
        {"installer on a drive", "lornRun.ini", "exe=redist\\setup.exe\r\nparameter", "exe=C:\\setup.exe\r\nparameter",
         CHECK_INVALID, "lornRun.ini:8: error: component 1 (1=Reg): installer 'C:\\setup.exe' names a drive", E},
        {"installer outside", "lornRun.ini", "exe=redist\\setup.exe\r\nparameter", "exe=..\\setup.exe\r\nparameter",
         CHECK_WARNINGS, "lornRun.ini:8: warning: component 1 (1=Reg): installer '..\\setup.exe' lies outside the game folder", W},
        {"unknown type", "lornRun.ini", "type=filefind", "type=filesearch", CHECK_INVALID,
         "lornRun.ini:12: error: component 2 (2=Find): type 'filesearch' is neither regread nor filefind", E},
        {"no display name", "lornRun.ini", "Find=Data\r\n", "", CHECK_WARNINGS,
         "lornRun.ini:11: warning: component 2 (2=Find): no display name", W},
        {"key not read", "lornRun.ini", "parameter=/q", "paramter=/q", CHECK_WARNINGS,
         "lornRun.ini:9: warning: component 1 (1=Reg): the launcher does not read key 'paramter'", W},
        {"value over the buffer", "lornRun.ini", "parameter=/q", "parameter=" + longText, CHECK_INVALID,
         "lornRun.ini:9: error: component 1 (1=Reg): parameter is 2048 bytes: the launcher reads only the first 2047", E},
        {"key names over the buffer", "lornRun.ini", "2=Find\r\n", "2=Find\r\n" + manyKeys, CHECK_INVALID,
         "lornRun.ini:259: error: the key names of [ModuleName] outgrow the launcher's 2048-byte buffer", E},
        {"no component list", "-lornRun.ini", "", "", CHECK_INVALID,
         "lornRun.ini: error: no component list", E},
        {"no Start.ini", "-Start.ini", "", "", CHECK_INVALID, "Start.ini: error: no Start.ini", E},
        {"no game", "Start.ini", "exe=game.exe", "exe=", CHECK_INVALID,
         "Start.ini:2: error: no game: [Option] has no exe", E},
        {"game missing", "Start.ini", "game.exe", "gone.exe", CHECK_WARNINGS,
         "Start.ini:2: warning: the game 'gone.exe' is not in the folder", W},
        {"game on a drive", "Start.ini", "game.exe", "D:\\game.exe", CHECK_INVALID,
         "Start.ini:2: error: the game 'D:\\game.exe' names a drive", E},
        {"game parameters over the buffer", "Start.ini", "-w", longText, CHECK_INVALID,
         "Start.ini:3: error: the game's cmd is 2048 bytes", E},
        {"file record without its copy", "reg.lorn", "a.ini", "b.ini", CHECK_WARNINGS,
         "System32File_2/reg.lorn: warning: record 0 at offset 8, field path: the package copy of '%Windows%\\b.ini' is missing", W},
        {"script warning", "reg.lorn", "type = 'File'\npath = '%Windows%\\a.ini'",
         "type = 'RegKeyRef'\nrootKey = 'HKCU'\nkeyPath = 'Software'", CHECK_WARNINGS,
         "System32File_2/reg.lorn: warning: record 0 at offset 8: a RegKeyRef record does nothing", W},
        {"script that does not load", "reg.lorn", "", "", CHECK_INVALID,
         "System32File_2/reg.lorn: error: record 0 at offset", E},
        {"regread path with a hive's long name", "lornRun.ini", "path=SOFTWARE\\Vendor",
         "path=HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor", CHECK_WARNINGS,
         "lornRun.ini:7: warning: component 1 (1=Reg): path 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor' "
         "starts with a hive name: the launcher looks below HKEY_LOCAL_MACHINE already, so it never "
         "finds the key and runs the installer at every start", W},
        {"regread path with a hive's short name", "lornRun.ini", "path=SOFTWARE\\Vendor",
         "path=hklm\\SOFTWARE\\Vendor", CHECK_WARNINGS, "path 'hklm\\SOFTWARE\\Vendor' starts with a hive name", W},
        {"regread without path", "lornRun.ini", "path=SOFTWARE\\Vendor\r\n", "", CHECK_INVALID,
         "lornRun.ini:5: error: component 1 (1=Reg): no path: the launcher finds the component "
         "installed at every start and never runs its installer", E},
        {"filefind with an empty path", "lornRun.ini", "path=system32\\a.dll", "path=",
         CHECK_INVALID, "lornRun.ini:13: error: component 2 (2=Find): no path", E},
        {"filefind path with a macro", "lornRun.ini", "path=system32\\a.dll",
         "path=%Windows\\a.dll", CHECK_WARNINGS,
         "lornRun.ini:13: warning: component 2 (2=Find): path '%Windows\\a.dll' holds '%': the "
         "launcher fills in no macros in a component's path", W},
        {"file path with a '%' not closed", "reg.lorn", "path = '%Windows%\\a.ini'",
         "path = '%Windows\\a.ini'", CHECK_WARNINGS,
         "field path: '%Windows\\a.ini' holds a '%' that no '%' closes: the launcher leaves it as "
         "written", "0 errors, 2 warnings"},
        {"RegKey path with a hive's name", "reg.lorn", "type = 'File'\npath = '%Windows%\\a.ini'",
         "type = 'RegKey'\nrootKey = 'HKLM'\nkeyPath = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\V'",
         CHECK_WARNINGS,
         "System32File_2/reg.lorn: warning: record 0 at offset 8, field keyPath: 'HKEY_LOCAL_MACHINE\\"
         "SOFTWARE\\V' starts with a hive name: the launcher creates HKEY_LOCAL_MACHINE\\"
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\V", W},
        {"RegValue path with a hive's short name", "reg.lorn",
         "type = 'File'\npath = '%Windows%\\a.ini'",
         "type = 'RegValue'\nrootKey = 'HKCU'\nkeyPath = 'hkcu\\Software'\nvalueName = 'x'\n"
         "valueType = 'REG_SZ'\nvalueData = 'y'",
         CHECK_WARNINGS, "field keyPath: 'hkcu\\Software' starts with a hive name: the launcher "
                         "creates HKEY_CURRENT_USER\\hkcu\\Software", W},
        {"RegKey path named like a hive", "reg.lorn", "type = 'File'\npath = '%Windows%\\a.ini'",
         "type = 'RegKey'\nrootKey = 'HKCU'\nkeyPath = 'HKCUSTOM\\x'", CHECK_CLEAN,
         ": 0 errors, 0 warnings", "0 errors, 0 warnings"},
        {"filefind path named like a hive", "lornRun.ini", "path=system32\\a.dll",
         "path=HKLM\\a.dll", CHECK_CLEAN, ": 0 errors, 0 warnings", "0 errors, 0 warnings"},
        {"library not in the package", "reg.lorn", "type = 'File'\npath = '%Windows%\\a.ini'",
         "type = 'DllRegister'\ndllPath = '%WorkPath%\\com.dll'", CHECK_WARNINGS,
         "System32File_2/reg.lorn: warning: record 0 at offset 8, field dllPath: the library "
         "'%WorkPath%\\com.dll' is not in the package", W},
        {"regsvr32's library not in the package", "reg.lorn",
         "type = 'File'\npath = '%Windows%\\a.ini'",
         "type = 'RegsvrCommand'\nprogram = 'regsvr32'\nparameters = '/s \"%WorkPath%\\bin\\com.dll\"'",
         CHECK_WARNINGS, "field parameters: the library '%WorkPath%\\bin\\com.dll' is not in the package", W},
        {"library in the package", "reg.lorn", "type = 'File'\npath = '%Windows%\\a.ini'",
         "type = 'DllRegister'\ndllPath = '%WorkPath%\\REDIST\\setup.exe'", CHECK_CLEAN,
         ": 0 errors, 0 warnings", "0 errors, 0 warnings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = ScratchPath("check");
        const std::string name = c.file;
        // Edits only the file the case names, and only when from is non-empty. The expectation
        // guards the replace against npos.
        auto changed = [&](const char* file, std::string text) {
            if (name == file && !c.from.empty()) {
                const size_t at = text.find(c.from);
                EXPECT_NE(at, std::string::npos);
                text.replace(at, c.from.size(), c.to);
            }
            return text;
        };
        // The script is recompiled per case, so record edits take effect in the image.
        std::string image = Script(changed("reg.lorn", script));
        if (std::string(c.label) == "script that does not load")
            image.resize(image.size() - 3);
        // A clean package: a mirror copy for the script's File record, the installer both
        // components name, and the game.
        std::vector<std::pair<std::string, std::string>> files = {
            {"lornRun.ini", changed("lornRun.ini", list)},
            {"Start.ini", changed("Start.ini", start)},
            {kScriptPath, image},
            {"System32File_2/%Windows%/a.ini", "A"},
            {"redist/setup.exe", "MZ"},
            {"game.exe", "MZ"}};
        // Removes the one file named with a leading '-'.
        for (size_t i = 0; i < files.size(); ++i) {
            if (name == "-" + files[i].first)
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
        }
        ASSERT_TRUE(Lay(dir, files));
        const ToolResult r = RunTool({"check", dir});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.output)) << r.out << r.err;
        // The totals line must end with ", 0 notes", so the counts are exact, not just present.
        EXPECT_TRUE(Has(r.out, std::string(": ") + c.counts + ", 0 notes\n")) << r.out;
    }
}

// A build's findings on records name the field's line and column, and no
// byte offsets, which mean nothing in a project file.
// A package copy whose name GBK lacks is found by no path of the script
// (a GBK text): check names it, and looks no further into such a folder.
TEST(Package, CheckWarnsOfPackageCopiesNoScriptPathCanName) {
    const std::string dir = ScratchPath("mirror-names");
    Lay(dir, {{"lornRun.ini", "[ModuleName]\r\n"},
              {"Start.ini", "[Option]\r\nexe=game.exe\r\n"},
              {"game.exe", "MZ"},
              {kScriptPath, Script("[[record]]\ntype = 'File'\npath = '%Windows%\\ok.dll'\n")},
              {"System32File_2/%Windows%/ok.dll", "ok"},
              {"System32File_2/%Windows%/\xEA\xB2\x8C.dll", "Korean"},
              {"System32File_2/\xE0\xB9\x80/inside.dll", "Thai folder"}});
    const ToolResult r = RunTool({"check", dir});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    // Findings on the mirror are reported under the folder's full UTF-8 path.
    const std::string base = fsys::ToUtf8(fsys::Folder(dir)) + "/System32File_2/";
    EXPECT_TRUE(Has(r.out, base + "%Windows%/\xEA\xB2\x8C.dll: warning: the name holds U+AC8C"))
        << r.out;
    EXPECT_TRUE(Has(r.out, base + "\xE0\xB9\x80: warning: the name holds U+0E40")) << r.out;
    // Once a folder's name is reported, nothing inside it is, so inside.dll is never named.
    EXPECT_FALSE(Has(r.out, "inside.dll")) << r.out;
    EXPECT_FALSE(Has(r.out, "ok.dll: warning")) << r.out;
}

TEST(Package, BuildFindingsOnRecordsPointAtTheirField) {
    const std::string dir = ScratchPath("fields");
    // The trailing comments mark the lines the expected findings cite.
    ASSERT_TRUE(Lay(dir, {{"p.toml",
                           "[game]\nexe = 'g.exe'\n"
                           "[[record]]\n"                      // 3
                           "type = 'RegKeyRef'\n"
                           "rootKey = 'HKCU'\n"
                           "keyPath = 'K'\n"
                           "[[record]]\n"                      // 7
                           "type = 'RegValue'\n"
                           "rootKey = 'HKCU'\n"
                           "  valueType = 'REG_DWORD'\n"
                           "  valueData = { hex = '01' }\n"    // 11
                           "[[record]]\n"
                           "type = 'DllRegister'\n"
                           "dllPath = '%AppDate%\\x.dll'\n"}}));  // 14
    const ToolResult r = RunTool({"build", Join(dir, "p.toml"), "-o", ScratchPath("out")});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    // A finding on a record as a whole points at its [[record]] header, column 1.
    EXPECT_TRUE(Has(r.out, "p.toml:3:1: warning: record 0: a RegKeyRef record does nothing")) << r.out;
    // Column 15 is the '{' after "  valueData = ", and a one-byte REG_DWORD is reported there.
    EXPECT_TRUE(Has(r.out, "p.toml:11:15: warning: record 1, field valueData: REG_DWORD data of 1 "
                           "bytes")) << r.out;
    // Column 11 is the opening quote of the dllPath value.
    EXPECT_TRUE(Has(r.out, "p.toml:14:11: warning: record 2, field dllPath: unknown macro %AppDate%"))
        << r.out;
    // Offsets belong to compiled scripts, not to a project file.
    EXPECT_FALSE(Has(r.out, "offset")) << r.out;
}

TEST(Package, BadProjectFilesAreRefusedWithThePlace) {
    const std::string dir = ScratchPath("project");
    const std::string component = "[[component]]\nname = 'A'\ntype = 'regread'\n";
    const std::string game = "[game]\nexe = 'g.exe'\n";
    struct Case {
        std::string text;
        int exitCode;
        std::string message;
    };
    // Components are numbered from 1 and records from 0. A line:column points at the faulty value
    // or table name. A source that cannot be read is a usage error, not an invalid project.
    const Case cases[] = {
        {"[[component]\n", CHECK_INVALID, "p.toml:1:"},
        {component + "paramter = '/q'\n" + game, CHECK_INVALID,
         "p.toml:4:12: component 1: unknown key 'paramter'"},
        {"[[component]]\nname = 'A'\ntype = 'regsearch'\n" + game, CHECK_INVALID,
         "p.toml:3:8: component 1: unknown component type 'regsearch'"},
        {"[[component]]\nname = 'A'\n" + game, CHECK_INVALID, "p.toml:1:1: component 1: no type"},
        {component + "display = '🎮'\n" + game, CHECK_INVALID,
         "p.toml:4:11: component 1: GBK has no character U+1F3AE"},
        {"[[component]]\nname = 'A=B'\ntype = 'regread'\n" + game, CHECK_INVALID,
         "p.toml:2:8: component 1: name: a name holding '=' is cut there"},
        {component + "exe = \"a\\nb\"\n" + game, CHECK_INVALID,
         "p.toml:4:7: component 1: exe: a line break"},
        {component + "[[component]]\nkey = '1'\nname = 'B'\ntype = 'filefind'\n" + game,
         CHECK_INVALID, "p.toml:5:7: component 2: key '1' already lists [A]"},
        {component + "[game]\nexe = 'g.exe'\nwindow = 'max'\n", CHECK_INVALID,
         "p.toml:6:10: game: unknown key 'window'"},
        {component + game + "[[record]]\ntype = 'Registry'\n", CHECK_INVALID,
         "p.toml:7:8: record 0: unknown record type 'Registry'"},
        {component + game + "[[record]]\ntype = 'Directory'\npath = 'x'\nsource = 'f'\n",
         CHECK_INVALID, "p.toml:9:10: record 0, field source: only File, FileEx and FileExRaw"},
        {component + game + "[[record]]\ntype = 'File'\npath = 'x'\nsource = 'gone.dll'\n",
         CHECK_USAGE, "p.toml:9:10: record 0, field source: cannot read"},
        {component + game + "[scripts]\n", CHECK_INVALID, "p.toml:6:2: unknown key 'scripts'"},
        {component + "source = 'f.exe'\n" + game, CHECK_INVALID,
         "p.toml:4:10: component 1: source needs exe"},
        {component + "exe = 'lornRun.ini'\nsource = 'f.exe'\n" + game, CHECK_INVALID,
         "p.toml:4:7: component 1: 'lornRun.ini' would be written over lornRun.ini"},
        {component + "exe = 'C:\\setup.exe'\nsource = 'f.exe'\n" + game, CHECK_INVALID,
         "p.toml:4:7: component 1: installer 'C:\\setup.exe' names a drive or share"},
        {component + "exe = 'x\\g.exe'\nsource = 'f.exe'\n[game]\nexe = 'X/G.EXE'\n"
                     "source = 'g.exe'\n",
         CHECK_INVALID, "p.toml:7:7: game: component 1 places another file at the same place"},
        {component + "exe = 'x'\nsource = 'f.exe'\n[game]\nexe = 'x\\g.exe'\n"
                     "source = 'g.exe'\n",
         CHECK_INVALID, "p.toml:7:7: game: 'x\\g.exe' and the file of component 1 cannot both"},
        {component + game + "source = 'gone.exe'\n", CHECK_USAGE,
         "p.toml:6:10: game: cannot read "},
        {component + game + "[[records]]\ntype = 'File'\n", CHECK_INVALID,
         "p.toml:6:3: unknown key 'records' (expected [[component]], [game], [launcher], [[content]], "
         "[script] or [[record]]): did you mean [[record]]?"},
        {component + game + "[Record]\ntype = 'File'\n", CHECK_INVALID, "did you mean [[record]]?"},
        {"[component]\nname = 'A'\ntype = 'regread'\n" + game, CHECK_INVALID,
         "p.toml:1:1: did you mean [[component]]? Each component is a [[component]] table"},
        {"[[Components]]\nname = 'A'\ntype = 'regread'\n" + game, CHECK_INVALID,
         "did you mean [[component]]?"},
        {component + "[[game]]\nexe = 'g.exe'\n", CHECK_INVALID,
         "p.toml:4:1: did you mean [game]? The game is one [game] table"},
        {component + "[games]\nexe = 'g.exe'\n", CHECK_INVALID, "did you mean [game]?"},
        {component + game + "[[launcher]]\nsource = 'f.exe'\n", CHECK_INVALID,
         "did you mean [launcher]?"},
        {component + game + "[launcher]\nexe = 'l.exe'\n", CHECK_INVALID,
         "p.toml:7:7: launcher: unknown key 'exe' (known: source, log)"},
        {component, CHECK_INVALID, "p.toml: error: no [game]"},
    };
    for (const Case& c : cases) {
        const std::string project = Join(dir, "p.toml");
        // f.exe and g.exe exist so that only the case's own fault can stop the build.
        ASSERT_TRUE(Lay(dir, {{"p.toml", c.text}, {"f.exe", "F"}, {"g.exe", "G"}}));
        const std::string out = ScratchPath("out");
        const ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.text << r.out << r.err;
        EXPECT_TRUE(Has(r.out + r.err, c.message)) << c.text << r.out << r.err;
        // Every refusal must leave the output folder unwritten.
        EXPECT_FALSE(fsys::Exists(out)) << c.text;
    }
}

// Names Windows takes for one file: a reviewer of the folder on Linux would
// see one package, and the player gets another.
TEST(Package, CheckRefusesNamesThatAreOneFileOnWindows) {
#ifdef _WIN32
    // On Windows the second name would open the first file, so the folder cannot be laid out.
    GTEST_SKIP() << "a Windows folder cannot hold two names that are one file";
#endif
    // The base package alone is clean, as the check at the end proves, so each error comes from
    // the extra names.
    const std::vector<std::pair<std::string, std::string>> package = {
        {"lornRun.ini", "[ModuleName]\r\n"},
        {"Start.ini", "[Option]\r\nexe=game.exe\r\n"},
        {"game.exe", "MZ"},
        {kScriptPath, Script("[[record]]\ntype = 'File'\npath = '%Windows%\\a.ini'\n")},
        {"System32File_2/%Windows%/a.ini", "A"}};
    struct Case {
        std::vector<std::pair<std::string, std::string>> extra;
        std::string message;
    };
    // The expected messages give the two names in byte order, upper case first.
    const Case cases[] = {
        {{{"LORNRUN.INI", "[ModuleName]\r\n1=X\r\n"}},
         "'LORNRUN.INI' and 'lornRun.ini' are one file on Windows"},
        {{{"system32file_2/reg.lorn", "other"}},
         "'System32File_2' and 'system32file_2' are one file on Windows"},
        {{{"System32File_2/%WINDOWS%/A.ini", "B"}}, "'%WINDOWS%' and '%Windows%' are one file"},
        {{{"data/x.pak", "1"}, {"data/X.PAK", "2"}}, "'X.PAK' and 'x.pak' are one file"},
    };
    for (const Case& c : cases) {
        const std::string dir = ScratchPath("twins");
        std::vector<std::pair<std::string, std::string>> files = package;
        files.insert(files.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(Lay(dir, files));
        const ToolResult r = RunTool({"check", dir});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, ": error: " + c.message)) << r.out;
    }
    const std::string clean = ScratchPath("single");
    ASSERT_TRUE(Lay(clean, package));
    const ToolResult r = RunTool({"check", clean});
    EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.out;
}

// Names and texts of a folder go into the project file as data: a line
// break or a control byte in them starts no table and breaks no comment.
TEST(Package, DumpEscapesControlCharactersInNamesAndComments) {
#ifdef _WIN32
    // The folder name below holds a newline.
    GTEST_SKIP() << "Windows refuses control characters in file names";
#endif
    const std::string parent = ScratchPath("inject");
    // The folder name holds a line break and TOML that would start a new record table if written
    // unescaped.
    const std::string dir = Join(parent, "inj\n[[record]]\ntype = \"Service\"\nserviceName = 'evil'\n#");
    // A key name with the bytes 0x01 and 0x1B.
    ASSERT_TRUE(Lay(dir, {{"lornRun.ini", "[ModuleName]\r\n1=A\r\n[A]\r\ntype=regread\r\n"
                                          "path=x\r\nexe=a.exe\r\nk\x01\x1b=1\r\n"
                                          "[ChineseName]\r\nA=a\r\n"},
                          {"Start.ini", "[Option]\r\nexe=game.exe\r\n"},
                          {"game.exe", "MZ"}}));
    const std::string project = Join(parent, "p.toml");
    ToolResult r = RunTool({"dump", dir, "-o", project});
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
    const std::string text = ReadFile(project);
    EXPECT_FALSE(Has(text, "\n[[record]]")) << text;
    EXPECT_FALSE(Has(text, "\x01")) << text;
    EXPECT_FALSE(Has(text, "\x1b")) << text;
    // The newline appears as a \x0A escape inside a string, not as a line break.
    EXPECT_TRUE(Has(text, "inj\\x0A[[record]]")) << text;
    const std::string out = ScratchPath("out");
    r = RunTool({"build", project, "-o", out});
    EXPECT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err << text;
    // The rebuilt script holds no records, so nothing from the folder name became a record.
    r = RunTool({"dump", Join(out, kScriptPath)});
    EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
    EXPECT_TRUE(Has(r.out, "0 records")) << r.out;
}

// The first bytes of a PE file of the given machine: the MZ header pointing
// at the PE signature and the file header's machine field.
std::string PeOf(uint16_t machine) {
    // A 0x100-byte zero buffer. Offset 0x3C is the DOS header's pointer to the PE header, set to
    // 0x80 where the "PE\0\0" signature goes. The machine follows at 0x84, little-endian.
    std::string bytes(0x100, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = static_cast<char>(0x80);
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    bytes[0x84] = static_cast<char>(machine & 0xFF);
    bytes[0x85] = static_cast<char>(machine >> 8);
    return bytes;
}

// Programs the players' 32-bit launcher cannot use, by their own headers:
// the x86-64 twin in the place of launcher.exe, and a library of another
// machine type for DllRegister (error 193 at the player's).
TEST(Package, CheckWarnsOfProgramsOfAnotherMachineType) {
    // %WorkPath% is the game folder, so the library is com.dll at its root.
    const std::string script =
        Script("[[record]]\ntype = 'DllRegister'\ndllPath = '%WorkPath%\\com.dll'\n");
    struct Case {
        const char* label;
        uint16_t launcher;  // 0: no launcher.exe
        uint16_t library;
        std::vector<std::string> warnings;
    };
    // A launcher laid out by hand is not stamped: check says so too.
    const std::string unstamped = "launcher.exe: warning: launcher.exe is not stamped";
    const Case cases[] = {
        {"players' package", 0x14C, 0x14C, {unstamped}},
        {"no launcher, 32-bit library", 0, 0x14C, {}},
        {"twin launcher", 0x8664, 0x14C,
         {"launcher.exe: warning: launcher.exe is a program for x86-64 (PE machine 0x8664), not "
          "the 32-bit launcher (i386) players get",
          unstamped}},
        {"x64 library", 0x14C, 0x8664,
         {"warning: record 0 at offset 8, field dllPath: the library '%WorkPath%\\com.dll' is a "
          "program for x86-64 (PE machine 0x8664): the 32-bit launcher cannot load it (error 193)",
          unstamped}},
        {"arm64 library, no launcher", 0, 0xAA64, {"is a program for ARM64 (PE machine 0xAA64)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = ScratchPath("machines");
        std::vector<std::pair<std::string, std::string>> files = {
            {"lornRun.ini", "[ModuleName]\r\n"},
            {"Start.ini", "[Option]\r\nexe=game.exe\r\n"},
            {"game.exe", "MZ"},
            {kScriptPath, script},
            {"com.dll", PeOf(c.library)}};
        PeParts launcher;
        // plus is set only for the 0x8664 launcher, the case whose expected warning reports that
        // machine.
        launcher.plus = c.launcher == 0x8664;
        if (c.launcher)
            files.push_back({"launcher.exe", MakePe(launcher).bytes});
        ASSERT_TRUE(Lay(dir, files));
        const ToolResult r = RunTool({"check", dir});
        // An empty warnings list means the package must check clean.
        EXPECT_EQ(r.exitCode, c.warnings.empty() ? CHECK_CLEAN : CHECK_WARNINGS) << r.out;
        for (const std::string& w : c.warnings)
            EXPECT_TRUE(Has(r.out, w)) << r.out;
    }
    // build says the same of the launcher it is given.
    PeParts twin;
    twin.plus = true;
    const std::string proj = ScratchPath("twin");
    ASSERT_TRUE(Lay(proj, {{"p.toml", "[game]\nexe = 'g.exe'\nsource = 'g.exe'\n"
                                      "[launcher]\nsource = 'launcher.exe'\n"},
                           {"g.exe", "MZ"},
                           {"launcher.exe", MakePe(twin).bytes}}));
    // build gives the same warning for a launcher source, pointing at the project file.
    const ToolResult r = RunTool({"build", Join(proj, "p.toml"), "-o", ScratchPath("out")});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "p.toml: warning: launcher.exe is a program for x86-64")) << r.out;
}

#ifndef _WIN32
// A Windows Installer package's platform, from its Template summary
// property: the 32-bit launcher on a 32-bit Windows cannot install an x64
// package. The packages are built by wixl (msitools), as the guide does.
TEST(Package, CheckWarnsOfAnInstallerPackageForAnotherPlatform) {
    // Skips when the shell finds no wixl.
    if (std::system("command -v wixl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "wixl (msitools) is not installed";
    const std::string dir = ScratchPath("msi");
    ASSERT_TRUE(Lay(dir, {{"r.wxs",
                           "<?xml version='1.0' encoding='utf-8'?>\n"
                           "<Wix xmlns='http://schemas.microsoft.com/wix/2006/wi'>\n"
                           "  <Product Id='*' Name='T' Language='1033' Version='1.0.0' "
                           "Manufacturer='T' UpgradeCode='12345678-1234-1234-1234-123456789012'>\n"
                           "    <Package InstallerVersion='200' Compressed='yes' />\n"
                           "    <Directory Id='TARGETDIR' Name='SourceDir' />\n"
                           "    <Feature Id='F' Level='1' />\n"
                           "  </Product>\n"
                           "</Wix>\n"}}));
    for (const char* arch : {"x86", "x64"}) {
        SCOPED_TRACE(arch);
        const std::string game = ScratchPath("game");
        ASSERT_TRUE(Lay(game, {{"lornRun.ini", "[ModuleName]\r\n1=R\r\n[R]\r\ntype=regread\r\n"
                                               "path=SOFTWARE\\R\r\nexe=redist\\r.msi\r\n"
                                               "[ChineseName]\r\nR=r\r\n"},
                               {"Start.ini", "[Option]\r\nexe=game.exe\r\n"},
                               {"game.exe", "MZ"}}));
        ASSERT_TRUE(fsys::MakeDirs(Join(game, "redist")));
        // The package is written where the component's exe points, built for the platform named by
        // -a.
        const std::string command = std::string("wixl -a ") + arch + " -o '" +
                                    Join(Join(game, "redist"), "r.msi") + "' '" +
                                    Join(dir, "r.wxs") + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const ToolResult r = RunTool({"check", game});
        if (std::string(arch) == "x86") {
            EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out;
            EXPECT_TRUE(Has(r.out, "lornRun.ini:6: warning: component 1 (1=R): installer "
                                   "'redist\\r.msi' is a Windows Installer package for x64 "
                                   "(Template 'x64;1033')"))
                << r.out;
        }
    }
}
#endif

// build names what the output folder holds that the project does not
// account for: a stale file from an earlier build ships as it stands.
TEST(Package, BuildNamesFilesTheProjectDoesNotAccountFor) {
    const std::string proj = ScratchPath("proj");
    ASSERT_TRUE(Lay(proj, {{"p.toml", "[game]\nexe = 'bin\\g.exe'\nsource = 'g.exe'\n"
                                      "[[record]]\ntype = 'File'\npath = '%Windows%\\a.ini'\n"
                                      "source = 'a.ini'\n"},
                           {"g.exe", "MZ"},
                           {"a.ini", "A"}}));
    const std::string out = ScratchPath("out");
    // Files left from an earlier build. BIN/G.EXE is the game's place in another case, so it
    // counts as accounted for.
    ASSERT_TRUE(Lay(out, {{"old.dll", "stale"},
                          {"BIN/G.EXE", "older game"},
                          {"System32File_2/%Windows%/stale.ini", "stale"}}));
    const ToolResult r = RunTool({"build", Join(proj, "p.toml"), "-o", out});
    EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.out << r.err;
    const std::string base = fsys::ToUtf8(fsys::Folder(out));
    for (const char* stale : {"old.dll", "System32File_2/%Windows%/stale.ini"})
        EXPECT_TRUE(Has(r.out, base + "/" + stale + ": note: no part of the project")) << r.out;
    EXPECT_FALSE(Has(r.out, "G.EXE: note")) << r.out;
    EXPECT_FALSE(Has(r.out, "a.ini: note")) << r.out;
    // Exactly two notes: old.dll and stale.ini.
    EXPECT_TRUE(Has(r.out, ": 0 errors, 0 warnings, 2 notes")) << r.out;
}

// The game's other files (DLLs, data) named in the project file: a folder
// copied whole, or a file to a path of its own; placed by the same rules as
// every other copy.
TEST(Package, ContentTablesCarryTheGamesOtherFiles) {
    const std::string proj = ScratchPath("proj");
    ASSERT_TRUE(Lay(proj, {{"dist/data/x.pak", "PAK"},
                           {"dist/读我.txt", "README"},
                           {"extra.dll", "DLL"},
                           {"g.exe", "MZ"}}));
    const std::string head = "[game]\nexe = 'g.exe'\nsource = 'g.exe'\n";
    // A folder source is copied with its contents at the game folder's root. A file source with a
    // path goes to that path.
    ASSERT_TRUE(WriteFile(Join(proj, "p.toml"),
                          head + "[[content]]\nsource = 'dist'\n"
                                 "[[content]]\nsource = 'extra.dll'\npath = 'bin\\extra.dll'\n"));
    const std::string out = ScratchPath("out");
    ToolResult r = RunTool({"build", Join(proj, "p.toml"), "-o", out});
    EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.out << r.err;
    // The game files are data/x.pak, 读我.txt and bin/extra.dll.
    EXPECT_TRUE(Has(r.out, "the game, 3 game files")) << r.out;
    EXPECT_EQ(ReadFile(Join(Join(out, "data"), "x.pak")), "PAK");
    EXPECT_EQ(ReadFile(Join(out, "读我.txt")), "README");
    EXPECT_EQ(ReadFile(Join(Join(out, "bin"), "extra.dll")), "DLL");
    // Built again into the same folder: every file is accounted for.
    r = RunTool({"build", Join(proj, "p.toml"), "-o", out});
    // A second build into the same folder finds every file accounted for, so it gives no notes.
    EXPECT_TRUE(Has(r.out, "0 errors, 0 warnings, 0 notes")) << r.out;

    const struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"[[content]]\nsource = 'extra.dll'\npath = 'lornRun.ini'\n",
         "p.toml:6:8: content: 'lornRun.ini' would be written over lornRun.ini"},
        {"[[content]]\nsource = 'extra.dll'\npath = 'g.exe'\n",
         "p.toml:6:8: content: the game places another file at the same place"},
        {"[[content]]\nsource = 'gone'\n", "p.toml:5:10: content: cannot read"},
        {"[[content]]\nsource = 'dist'\nfolder = 'x'\n",
         "p.toml:6:10: content: unknown key 'folder' (known: source, path)"},
    };
    for (const auto& c : bad) {
        ASSERT_TRUE(WriteFile(Join(proj, "p.toml"), head + c.text));
        r = RunTool({"build", Join(proj, "p.toml"), "-o", ScratchPath("bad")});
        // At least invalid: a source that cannot be read is a usage error.
        EXPECT_GE(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << c.text << r.err;
    }
}

// dump names the folder's other files as [[content]], so that building the
// dump gives the whole folder back.
TEST(Package, DumpCarriesTheFoldersOtherFiles) {
    const std::string dir = ScratchPath("whole");
    ASSERT_TRUE(Lay(dir, {{"lornRun.ini", "[ModuleName]\r\n"},
                          {"Start.ini", "[Option]\r\nexe=game.exe\r\n"},
                          {"game.exe", "MZ"},
                          {"data/x.pak", "PAK"},
                          {"数据/说明.txt", "TXT"}}));
    // The project sits outside the dumped folder, so its sources lie outside it and the build
    // needs --allow-outside.
    const std::string project = Join(ScratchPath("p"), "p.toml");
    ASSERT_TRUE(fsys::MakeDirs(fsys::Parent(project)));
    ToolResult r = RunTool({"dump", dir, "-o", project});
    ASSERT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
    const std::string text = ReadFile(project);
    EXPECT_TRUE(Has(text, "[[content]]")) << text;
    const std::string out = ScratchPath("again");
    r = RunTool({"build", project, "-o", out, "--allow-outside"});
    EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.out << r.err << text;
    const auto built = Tree(out);
    // Every file of the original must be rebuilt. Content is compared except for the INI files,
    // whose bytes may be rewritten.
    for (const auto& file : Tree(dir)) {
        const auto found = built.find(file.first);
        ASSERT_NE(found, built.end()) << file.first;
        if (file.first.find(".ini") == std::string::npos) {
            EXPECT_EQ(found->second, file.second) << file.first;
        }
    }
}

}  // namespace
