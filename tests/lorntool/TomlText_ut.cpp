// Reading TOML text: characters the TOML reader must never see outside
// quotes, and the hints its messages give a newcomer.
#include <gtest/gtest.h>

#include <algorithm>

#include "ToolRun.h"
#include "tools/lorntool/Check.h"

using namespace tooltest;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A project whose third line is line3.
std::string ProjectWith(const std::string& line3) {
    return "[[component]]\nname = 'A'\n" + line3 +
           "\ntype = 'regread'\n[game]\nexe = 'g.exe'\n";
}

// Where whitespace is expected, and after a backslash inside a multi-line
// string, a character other than ASCII is a normal error with its place:
// both in a project file and in the text form of a script.
TEST(TomlText, StrayCharactersAreErrorsWithTheirPlace) {
    struct Case {
        std::string line3;
        const char* place;  // line:column
        const char* character;
    };
    const Case cases[] = {
        {"display = \"系统运行库\"。", "3:18", "U+3002"},
        {"display = \"系统\"、", "3:15", "U+3001"},
        {"《display = \"系统\"", "3:1", "U+300A"},
        {"display =é \"系统\"", "3:10", "U+00E9"},
        {"display = ·\"系统\"", "3:11", "U+00B7"},
        {"display = \"系统\" ﹏", "3:16", "U+FE4F"},
        {"display = \"\"\"x\\é\"\"\"", "3:16", "U+00E9"},
        {"display = \"\"\"x\\  é\"\"\"", "3:18", "U+00E9"},
        {"display = \"\"\"x\\\n。\"\"\"", "4:1", "U+3002"},
        // Inside a value without quotes the reader looks ahead to the next
        // blank, quotes and all.
        {"display =5oo\"G·\"", "3:15", "U+00B7"},
        {"display = a.ini:::\"\"\"::034﹏", "3:27", "U+FE4F"},
        {"display = x=\"·\"", "3:14", "U+00B7"},
        {"display = [1, 2x\"é\"]", "3:18", "U+00E9"},
        {"display = { a = b'é' }", "3:19", "U+00E9"},
    };
    const std::string dir = ScratchPath("stray");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line3);
        const std::string project = dir + "-p.toml";
        ASSERT_TRUE(WriteFile(project, ProjectWith(c.line3)));
        ToolResult r = RunTool({"build", project, "-o", dir});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "p.toml:" + std::string(c.place) + ": ")) << r.err;
        EXPECT_TRUE(Has(r.err, c.character)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

        // The same line in a script's text form.
        std::string script = "[[record]]\ntype = 'Directory'\n" + c.line3 + "\n";
        script.replace(script.find("display"), 7, "path");
        const std::string text = dir + "-s.toml";
        ASSERT_TRUE(WriteFile(text, script));
        r = RunTool({"compile", text, "-o", dir + ".lorn"});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, c.character)) << r.err;
    }
    // Inside quotes and comments such characters are text, in keys, values,
    // arrays and inline tables alike.
    for (const char* line3 : {"display = \"系统。、《é·\"  # 注释。、", "display=\"系统·\"",
                              "\"显示\" = 'x'\nx = [\n  '·', # 注释\n  \"é\",\n  { \"é\" = 'é' } ]"}) {
        SCOPED_TRACE(line3);
        const std::string project = dir + "-ok.toml";
        ASSERT_TRUE(WriteFile(project, ProjectWith(line3)));
        const ToolResult r = RunTool({"build", project, "-o", dir});
        EXPECT_FALSE(Has(r.err, "outside quotes")) << r.err;
        EXPECT_FALSE(Has(r.err, "runtime error")) << r.err;
        EXPECT_LE(r.exitCode, CHECK_INVALID) << r.err;
    }
}

// toml++'s own messages, with what a newcomer needs to mend the line.
TEST(TomlText, LibraryErrorsCarryAHint) {
    struct Case {
        std::string line3;
        const char* message;
    };
    const Case cases[] = {
        {"exe = redist\\setup.exe", "p.toml:3:7: "},
        {"exe = redist\\setup.exe", "put text in quotes: exe = 'redist\\setup.exe'"},
        {"exe = regread", "put text in quotes: exe = 'regread'"},
        {"exe = 12ab  # the installer", "put text in quotes: exe = '12ab'"},
        {"exe = \"C:\\game\\setup.exe\"", "p.toml:3:11: "},
        {"exe = \"C:\\game\\setup.exe\"", "write Windows paths in '…'"},
        {"exe = '\xC1\xA1'", "p.toml:3:8: byte 0xC1 is no UTF-8: save the file as UTF-8"},
        {"exe = 'a\xE7\xB3'", "p.toml:3:9: byte 0xE7 is no UTF-8: save the file as UTF-8"},
        {"# \xFF", "p.toml:3:3: byte 0xFF is no UTF-8"},
    };
    const std::string dir = ScratchPath("hint");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line3);
        const std::string project = dir + "-p.toml";
        ASSERT_TRUE(WriteFile(project, ProjectWith(c.line3)));
        const ToolResult r = RunTool({"build", project, "-o", dir});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    }
    // A value that is wrong for other reasons gets no such hint.
    const std::string project = dir + "-q.toml";
    ASSERT_TRUE(WriteFile(project, ProjectWith("exe = 'a' b")));
    const ToolResult r = RunTool({"build", project, "-o", dir});
    EXPECT_EQ(r.exitCode, CHECK_INVALID);
    EXPECT_FALSE(Has(r.err, "put text in quotes")) << r.err;
}

// A key of very many dotted parts would nest tables deeper than the TOML
// reader's stack holds: refused, with its place, before the reader sees it.
TEST(TomlText, KeysDeeperThanTheNestingLimitAreRefusedWithTheirPlace) {
    std::string parts;
    for (int i = 0; i < 30000; ++i)
        parts += "x.";
    struct Case {
        std::string text;
        const char* place;
    };
    const Case cases[] = {
        {"[" + parts + "y]\n", "deep.toml:1:"},
        {"[[" + parts + "y]]\n", "deep.toml:1:"},
        {"[game]\nexe = 'g.exe'\n" + parts + "y = 1\n", "deep.toml:3:"},
        {"t = { " + parts + "y = 1 }\n", "deep.toml:1:"},
        {"[a.b]\nt = { " + parts + "y = { z = 1 } }\n", "deep.toml:2:"},
    };
    for (const Case& c : cases) {
        const std::string dir = ScratchPath("deep");
        ASSERT_TRUE(Lay(dir, {{"deep.toml", c.text}}));
        const std::string file = Join(dir, "deep.toml");
        for (const char* command : {"compile", "build"}) {
            const ToolResult r = RunTool({command, file, "-o", Join(dir, "out")});
            EXPECT_EQ(r.exitCode, CHECK_INVALID) << command << " " << c.text.substr(0, 40) << r.err;
            EXPECT_TRUE(Has(r.err, c.place)) << r.err.substr(0, 300);
            EXPECT_TRUE(Has(r.err, "nested deeper than")) << r.err.substr(0, 300);
        }
    }
    // Within the limit the key reaches the project reader, which names it.
    const std::string dir = ScratchPath("shallow");
    ASSERT_TRUE(Lay(dir, {{"p.toml", "[" + parts.substr(0, 2 * 100) + "y]\n"}}));
    const ToolResult r = RunTool({"build", Join(dir, "p.toml"), "-o", Join(dir, "out")});
    EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.err;
    EXPECT_TRUE(Has(r.err, "unknown key 'x'")) << r.err;
}

}  // namespace
