// The lorntool program itself: its commands, messages and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "ToolRun.h"
#include "tools/lorntool/Check.h"

using namespace tooltest;

namespace {

// Two records on one UTF-8 key path. The RegKeyRef record is the one check warns about (record 1),
// and the key path must survive compile and dump.
const char kScript[] =
    "[[record]]\n"
    "type = 'RegKey'\n"
    "rootKey = 'HKCU'\n"
    "keyPath = 'Software\\游戏'\n"
    "[[record]]\n"
    "type = 'RegKeyRef'\n"
    "rootKey = 'HKCU'\n"
    "keyPath = 'Software\\游戏'\n";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// compile prints nothing, dump to stdout must equal dump -o, and recompiling the dump must give
// the same bytes as the first compile.
TEST(Cli, CompileDumpCompileGivesTheSameBytesAndText) {
    const std::string source = ScratchPath("s.toml");
    const std::string script = ScratchPath("reg.lorn");
    const std::string dumped = ScratchPath("d.toml");
    const std::string again = ScratchPath("again.lorn");
    ASSERT_TRUE(WriteFile(source, kScript));
    ToolResult r = RunTool({"compile", source, "-o", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = RunTool({"dump", script, "-o", dumped});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ToolResult toStdout = RunTool({"dump", script});
    EXPECT_EQ(toStdout.exitCode, 0);
    EXPECT_EQ(toStdout.out, ReadFile(dumped));
    // dump turns the key path back into UTF-8 text.
    EXPECT_TRUE(Has(toStdout.out, "keyPath = 'Software\\游戏'")) << toStdout.out;
    r = RunTool({"compile", dumped, "-o", again});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(again), ReadFile(script));
    // The script holds GBK.
    EXPECT_TRUE(Has(ReadFile(script), "Software\\\xD3\xCE\xCF\xB7"));
}

// CHECK_USAGE also covers files that cannot be read; broken inputs give CHECK_INVALID, and
// warnings give CHECK_WARNINGS.
TEST(Cli, ExitCodesAndMessages) {
    const std::string good = ScratchPath("good.toml");
    const std::string bad = ScratchPath("bad.toml");
    const std::string script = ScratchPath("reg.lorn");
    const std::string corrupt = ScratchPath("corrupt.lorn");
    const std::string clean = ScratchPath("clean.lorn");
    const std::string missing = ScratchPath("missing.lorn");
    ASSERT_TRUE(WriteFile(good, kScript));
    ASSERT_TRUE(WriteFile(bad, "[[record]]\ntype = 'File'\npath = 'a😀'\n"));
    ASSERT_EQ(RunTool({"compile", good, "-o", script}).exitCode, 0);
    const std::string bytes = ReadFile(script);
    // Dropping the last 3 bytes cuts record 1 short, and dump and check both report it as record
    // 1.
    ASSERT_TRUE(WriteFile(corrupt, bytes.substr(0, bytes.size() - 3)));
    ASSERT_TRUE(WriteFile(clean, bytes.substr(0, 8 + (bytes.size() - 8) / 2)));
    {
        // clean: the first record alone, with the count and total fixed up.
        std::string one = bytes.substr(0, 8 + (bytes.size() - 8) / 2);
        // The total goes into the low byte only, which holds while the one-record image is under
        // 256 bytes. Cutting at half the body assumes both records encode to the same length,
        // since they share rootKey and keyPath.
        one[3] = static_cast<char>(one.size());
        // Setting count byte 7 to 1 leaves check one RegKey record, which draws no warning.
        one[7] = 1;
        ASSERT_TRUE(WriteFile(clean, one));
    }
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* inOutput;  // in stdout or stderr
    };
    // Each case needs its exit code, and its text somewhere in stdout or stderr. Off Windows, plan
    // is refused as a usage error.
    const Case cases[] = {
        {{}, CHECK_USAGE, "usage:"},
        {{"--help"}, 0, "lorntool compile"},
        {{"frobnicate"}, CHECK_USAGE, "unknown command frobnicate"},
        {{"compile", good}, CHECK_USAGE, "-o"},
        {{"dump", script, "--bogus"}, CHECK_USAGE, "unknown option --bogus"},
        {{"check", script, "--allow-outside"}, CHECK_USAGE, "check takes one game folder"},
        {{"build", good, "-o", ScratchPath("g"), "--launcher"}, CHECK_USAGE, "--launcher needs a value"},
        {{"build", good, "-o", ScratchPath("g"), "--launcher", missing}, CHECK_USAGE, "cannot read"},
        {{"compile", missing, "-o", script}, CHECK_USAGE, "cannot read"},
        {{"dump", missing}, CHECK_USAGE, "cannot read"},
        {{"compile", bad, "-o", ScratchPath("x.lorn")}, CHECK_INVALID, ":3:8: record 0 (File), field path: GBK has no character U+1F600"},
        {{"dump", corrupt}, CHECK_INVALID, "record 1 (offset"},
        {{"check", corrupt}, CHECK_INVALID, "error: record 1 at offset"},
        {{"check", script}, CHECK_WARNINGS, "warning: record 1 at offset"},
        {{"check", clean}, CHECK_CLEAN, "0 errors, 0 warnings, 0 notes"},
#ifndef _WIN32
        {{"plan", "/tmp"}, CHECK_USAGE, "Windows"},
#endif
    };
    for (const Case& c : cases) {
        ToolResult r = RunTool(c.args);
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.out << r.err;
        EXPECT_TRUE(Has(r.out + r.err, c.inOutput)) << label << "\n" << r.out << r.err;
    }
}

// Each command's own help: its usage line and options, exit code 0.
TEST(Cli, EachCommandHasItsOwnHelp) {
    // Every command, given -h or --help, prints its usage line and the exit codes to stdout only,
    // and exits 0.
    const struct {
        const char* command;
        const char* usage;
    } cases[] = {
        {"build", "lorntool build PROJECT.toml -o GAMEDIR"},
        {"compile", "lorntool compile SCRIPT.toml -o reg.lorn"},
        {"dump", "lorntool dump GAMEDIR [-o PROJECT.toml]"},
        {"check", "lorntool check reg.lorn [--package GAMEDIR]"},
        {"plan", "lorntool plan GAMEDIR"},
        {"collect", "lorntool collect GAMEDIR"},
    };
    for (const auto& c : cases) {
        for (const char* flag : {"--help", "-h"}) {
            const ToolResult r = RunTool({c.command, flag});
            EXPECT_EQ(r.exitCode, CHECK_CLEAN) << c.command << " " << flag << r.err;
            EXPECT_TRUE(Has(r.out, c.usage)) << r.out;
            EXPECT_TRUE(Has(r.out, "exit codes:")) << r.out;
            EXPECT_EQ(r.err, "");
        }
        // Help wins over everything else on the line.
        EXPECT_EQ(RunTool({c.command, "--bogus", "--help"}).exitCode, CHECK_CLEAN) << c.command;
    }
    // build's help lists its own option and not another command's usage line.
    EXPECT_TRUE(Has(RunTool({"build", "--help"}).out, "--allow-outside"));
    EXPECT_FALSE(Has(RunTool({"build", "--help"}).out, "lorntool compile"));
}

// An empty path (an unset variable in a script) is a usage error before
// anything is read or written: "" would otherwise be the root folder.
TEST(Cli, AnEmptyPathIsAUsageError) {
    // Each empty path must be refused before any work: the exit code is CHECK_USAGE, the message
    // and the usage line go to stderr, and nothing goes to stdout.
    const std::string text = ScratchPath("s.toml");
    const std::string script = ScratchPath("reg.lorn");
    ASSERT_TRUE(WriteFile(text, kScript));
    ASSERT_EQ(RunTool({"compile", text, "-o", script}).exitCode, CHECK_CLEAN);
    // The project has an error, so that a tool without the mend writes nothing.
    const std::string project = ScratchPath("p.toml");
    ASSERT_TRUE(WriteFile(project, "[[component]]\nname = 'A'\ntype = 'regread'\n"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // An empty -o value gets its own message naming the option; an empty input path gets 'an empty
    // path'.
    const Case cases[] = {
        {{"build", project, "-o", ""}, "-o needs a path"},
        {{"build", "", "-o", ScratchPath("g")}, "an empty path"},
        {{"compile", text, "-o", ""}, "-o needs a path"},
        {{"compile", "", "-o", ScratchPath("x.lorn")}, "an empty path"},
        {{"dump", script, "-o", ""}, "-o needs a path"},
        {{"dump", ""}, "an empty path"},
        {{"check", ""}, "an empty path"},
        {{"check", script, "--package", ""}, "--package needs a path"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += "'" + a + "' ";
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, CHECK_USAGE) << label << r.out << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << label << r.err;
        EXPECT_TRUE(Has(r.err, "usage:")) << label << r.err;
        EXPECT_EQ(r.out, "") << label;
    }
}

#ifndef _WIN32
// A write that fails (a full disk) is a file error, also on the standard
// output.
TEST(Cli, AFailedWriteToTheStandardOutputIsAFileError) {
    // Stdout is sent to /dev/full through the shell, so every write fails; dump and check must
    // then exit CHECK_USAGE rather than report success.
    const std::string text = ScratchPath("s.toml");
    const std::string script = ScratchPath("reg.lorn");
    ASSERT_TRUE(WriteFile(text, kScript));
    ASSERT_EQ(RunTool({"compile", text, "-o", script}).exitCode, CHECK_CLEAN);
    for (const std::string command : {"dump", "check"}) {
        const std::string line =
            "'" + SourcePath(LORNTOOL_PATH) + "' " + command + " '" + script + "' >/dev/full 2>/dev/null";
        const int status = std::system(line.c_str());
        // WIFEXITED fails the case if the tool was ended by a signal instead of exiting.
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), CHECK_USAGE) << command;
    }
}

// A system whose iconv has no GBK converter (no gconv modules): every
// command says so in one line and ends as a file error, rather than taking
// each text for one GBK cannot hold. The test seam names a converter iconv
// does not know.
TEST(Cli, ASystemWithoutTheGbkConverterIsOneLineAndAFileError) {
    const std::string text = ScratchPath("gbk.toml");
    const std::string script = ScratchPath("gbk.lorn");
    ASSERT_TRUE(WriteFile(text, kScript));
    ASSERT_EQ(RunTool({"compile", text, "-o", script}).exitCode, CHECK_CLEAN);
    const std::vector<std::vector<std::string>> commands = {
        {"compile", text, "-o", ScratchPath("gbk2.lorn")},
        {"dump", script},
        {"check", script},
        {"build", SourcePath(LORNTOOL_DEMO_SOURCE), "-o", ScratchPath("gbk-game")},
    };
    // The seam variable names a converter iconv does not have. It stays set for the help run below
    // and is cleared only after it.
    ASSERT_EQ(setenv("LORNTOOL_TEST_GBK_CONVERTER", "NO-SUCH-GBK", 1), 0);
    for (const std::vector<std::string>& args : commands) {
        ToolResult r = RunTool(args);
        // Exactly one line on stderr, the same for all four commands, and nothing on stdout.
        EXPECT_EQ(r.exitCode, CHECK_USAGE) << args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err,
                  "lorntool: this system cannot convert GBK text: iconv has no converter "
                  "NO-SUCH-GBK (glibc's gconv modules)\n")
            << args[0];
    }
    // Help needs no converter.
    const ToolResult help = RunTool({"--help"});
    // Cleared before the remaining EXPECTs; no ASSERT sits between setenv and here, so later tests
    // never see the seam.
    unsetenv("LORNTOOL_TEST_GBK_CONVERTER");
    EXPECT_EQ(help.exitCode, CHECK_CLEAN);
    EXPECT_TRUE(Has(help.out, "usage:"));
}
#endif

}  // namespace
