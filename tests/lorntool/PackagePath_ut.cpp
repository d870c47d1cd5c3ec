// Where a record's package copy lands: never on the package's own files or
// outside the mirror, and one place however its path is spelt; build, check
// and dump resolve it the same way.
#include <gtest/gtest.h>

#include "ToolRun.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/TextForm.h"

using namespace tooltest;

namespace {

// Substring test, used to check fragments of the tool's output.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const char kHead[] =
    "[[component]]\nname = 'A'\ntype = 'regread'\npath = 'SOFTWARE\\A'\n"
    "[game]\nexe = 'g.exe'\n";  // 6 lines

// Values are single-quoted TOML literal strings, so backslashes in paths reach the tool unescaped.
std::string FileRecord(const std::string& path, const std::string& source) {
    return "[[record]]\ntype = 'File'\npath = '" + path + "'\nsource = '" + source + "'\n";
}

// A project folder holding a.ini and b.ini beside p.toml.
std::string ProjectDir() {
    // The two sources hold "A" and "B", so the content of a copy shows which record's source was
    // placed.
    const std::string dir = ScratchPath("proj");
    EXPECT_TRUE(fsys::MakeDirs(dir));
    EXPECT_TRUE(WriteFile(Join(dir, "a.ini"), "A"));
    EXPECT_TRUE(WriteFile(Join(dir, "b.ini"), "B"));
    return dir;
}

TEST(PackagePath, BuildRefusesACopyOnThePackagesOwnFilesOrOutsideTheMirror) {
    struct Case {
        const char* path;
        const char* reason;
    };
    // Each path either resolves onto reg.lorn once "." and ".." are applied, case is folded and a
    // trailing dot is dropped, or lands above System32File_2, or is a name Windows rejects.
    // "C:a.ini" is drive-relative, and "." is the mirror folder itself.
    const Case cases[] = {
        {"reg.lorn", "the deployment script"},
        {"REG.LORN", "the deployment script"},
        {".\\reg.lorn", "the deployment script"},
        {"x\\..\\reg.lorn.", "the deployment script"},
        {"..\\lornRun.ini", "outside System32File_2"},
        {"C:\\..\\..\\Start.ini", "outside System32File_2"},
        {"..\\g.exe", "outside System32File_2"},
        {"%Windows%\\..\\..\\..\\x.ini", "outside System32File_2"},
        {".", "outside System32File_2"},
        {"%Windows%\\a|b.ini", "no file name on Windows"},
        {"%Windows%\\NUL", "no file name on Windows"},
        {"%Windows%\\con.txt", "no file name on Windows"},
        {"C:a.ini", "no file name on Windows"},
    };
    const std::string dir = ProjectDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string project = Join(dir, "p.toml");
        // The project is rewritten for each case; the source a.ini always exists, so only the path
        // is at fault.
        ASSERT_TRUE(WriteFile(project, kHead + FileRecord(c.path, "a.ini")));
        const std::string out = ScratchPath("out");
        const ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "p.toml:9:8: record 0, field path: ")) << r.err;
        EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
        // A refused build must not create the output folder at all.
        EXPECT_FALSE(fsys::Exists(out));
    }
}

TEST(PackagePath, TwoSpellingsOfOneCopyAreOnePlace) {
    // Slash, ".", an empty part, "x\..", upper case, and a trailing dot with a blank all resolve
    // to the same "%Windows%\a.ini".
    const char* const spellings[] = {
        "%Windows%/a.ini",  "%Windows%\\.\\a.ini", "%Windows%\\\\a.ini",
        "%Windows%\\x\\..\\a.ini", "%WINDOWS%\\A.INI", "%Windows%\\a.ini. ",
    };
    const std::string dir = ProjectDir();
    const std::string project = Join(dir, "p.toml");
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        ASSERT_TRUE(WriteFile(project, kHead + FileRecord("%Windows%\\a.ini", "a.ini") +
                                           FileRecord(spelling, "b.ini")));
        const std::string out = ScratchPath("out");
        const ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "p.toml:13:8: record 1, field path: record 0 places another file "
                               "at the same package copy"))
            << r.err;
        EXPECT_FALSE(fsys::Exists(out));
    }
    // The same file twice is no conflict.
    ASSERT_TRUE(WriteFile(project, kHead + FileRecord("%Windows%\\a.ini", "a.ini") +
                                       FileRecord("%Windows%/a.ini", "a.ini")));
    const std::string out = ScratchPath("out");
    const ToolResult r = RunTool({"build", project, "-o", out});
    EXPECT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    // The copy lives under System32File_2 at the record's path, and keeps record 0's content "A".
    EXPECT_EQ(ReadFile(Join(Join(Join(out, "System32File_2"), "%Windows%"), "a.ini")), "A");
}

// Windows folds case per character (the simple upper-case mapping of each
// UTF-16 unit), never a byte inside a character: Б/б, Ａ/ａ and Ω/ω are one
// name there, and 癆 (B0 41) and 癮 (B0 61) two.
TEST(PackagePath, CaseIsFoldedPerCharacterAsWindowsFoldsIt) {
    const std::string dir = ProjectDir();
    const std::string project = Join(dir, "p.toml");
    const struct {
        const char* first;
        const char* second;
        bool one;
    } cases[] = {
        {"Б.ini", "б.ini", true},
        {"Ａ.ini", "ａ.ini", true},
        {"Ω.ini", "ω.ini", true},
        {"癆.ini", "癮.ini", false},
        {"癆.ini", "癮.INI", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        ASSERT_TRUE(WriteFile(project, kHead +
                                           FileRecord(std::string("%Windows%\\") + c.first, "a.ini") +
                                           FileRecord(std::string("%Windows%\\") + c.second, "b.ini")));
        const std::string out = ScratchPath("out");
        ToolResult r = RunTool({"build", project, "-o", out});
        // On a refusal nothing is built, so the later file and check steps are skipped.
        if (c.one) {
            EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
            EXPECT_TRUE(Has(r.err, "record 1, field path: record 0 places another file at the same "
                                   "package copy")) << r.err;
            continue;
        }
        ASSERT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
        const std::string windows = Join(Join(out, "System32File_2"), "%Windows%");
        EXPECT_EQ(ReadFile(Join(windows, c.first)), "A");
        EXPECT_EQ(ReadFile(Join(windows, c.second)), "B");
        // check finds each copy by its own name.
        r = RunTool({"check", out});
        EXPECT_FALSE(Has(r.out, "is missing")) << r.out;
    }
    // A copy spelt in the other case is found, as Windows finds it.
    const std::string game = ScratchPath("game");
    std::string image, error;
    // The script names the upper-case Б and 癆. The folder below holds б (the same name once
    // folded) and 癮 (another name), so only 癆.ini is missing.
    ASSERT_TRUE(CompileScript("[[record]]\ntype = 'File'\npath = '%Windows%\\Б.ini'\n"
                              "[[record]]\ntype = 'File'\npath = '%Windows%\\癆.ini'\n",
                              "s.toml", image, error)) << error;
    ASSERT_TRUE(Lay(game, {{"System32File_2/reg.lorn", image},
                           {"System32File_2/%Windows%/б.ini", "b"},
                           {"System32File_2/%Windows%/癮.ini", "other"}}));
    // check is pointed at a lone script, with --package naming the folder its copies are looked up
    // in.
    const ToolResult r = RunTool({"check", Join(Join(game, "System32File_2"), "reg.lorn"),
                                  "--package", game});
    EXPECT_FALSE(Has(r.out, "Б.ini' is missing")) << r.out;
    EXPECT_TRUE(Has(r.out, "癆.ini' is missing")) << r.out;
}

// check resolves a script's copy paths as build does: a record whose copy
// would be the package's own file or lie outside the mirror is a warning,
// and dump names no such copy as a source.
TEST(PackagePath, CheckAndDumpResolveCopiesAsBuildDoes) {
    struct Case {
        const char* path;
        const char* warning;
    };
    // The same bad paths as in the build case. In a compiled script, check reports them as
    // warnings rather than refusing.
    const Case cases[] = {
        {"reg.lorn", "is the deployment script"},
        {"..\\lornRun.ini", "outside System32File_2"},
        {"C:\\..\\..\\Start.ini", "outside System32File_2"},
        {"..\\..\\x.ini", "outside System32File_2"},
        {"a|b.ini", "no file name on Windows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string game = ScratchPath("game");
        ASSERT_TRUE(fsys::MakeDirs(Join(game, "System32File_2")));
        // A bare component list and a Start.ini whose exe names an existing file keep the folder
        // otherwise small.
        ASSERT_TRUE(WriteFile(Join(game, "lornRun.ini"), "[ModuleName]\r\n"));
        ASSERT_TRUE(WriteFile(Join(game, "Start.ini"), "[Option]\r\nexe=lornRun.ini\r\n"));
        std::string image, error;
        ASSERT_TRUE(CompileScript(std::string("[[record]]\ntype = 'File'\npath = '") + c.path +
                                      "'\n",
                                  "s.toml", image, error))
            << error;
        ASSERT_TRUE(WriteFile(Join(Join(game, "System32File_2"), "reg.lorn"), image));
        ToolResult r = RunTool({"check", game});
        EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
        // check reports a record by its byte offset in the compiled image, not by a project line.
        EXPECT_TRUE(Has(r.out, "reg.lorn: warning: record 0 at offset 8, field path: the package "
                               "copy of '" + std::string(c.path) + "'"))
            << r.out;
        EXPECT_TRUE(Has(r.out, c.warning)) << r.out;
        r = RunTool({"dump", game});
        EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
        // Only the text after the first [[record]] is searched, so a source key in an earlier
        // table does not count. Dump must give such a record no source.
        EXPECT_FALSE(Has(r.out.substr(r.out.find("[[record]]")), "source =")) << r.out;
    }
}

}  // namespace
