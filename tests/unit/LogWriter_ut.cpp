// The log writer through a real child process: the child is copied into a
// scratch folder as launcher.exe, so its log files are Log\launcher *.log
// there. The child sets the writer's clock from its command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "unit/ThrCapture.h"

namespace {

using thrtest::TextOf;
using thrtest::Texts;

// Runs the writer child as dir\launcher.exe and returns what it printed.
thrtest::ChildRun RunWriter(const std::string& dir, const std::string& args) {
    EXPECT_TRUE(testutil::CopyProgram("logw_child.exe", dir + "launcher.exe"));
    // The child runs under the name launcher.exe so that its log file names follow that name; its
    // standard output is captured through stdout.txt.
    thrtest::ChildRun run =
        thrtest::RunWithStdOut("\"" + dir + "launcher.exe\" " + args, dir + "stdout.txt", 60000);
    // A child that did not finish or exited with a non-zero code fails the test, but the run is
    // still returned for its output.
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    return run;
}

// The lines that a "lines" run should leave in the log file, in order; levels 3, 4 and 7 are
// absent because they reach standard output only.
const std::vector<std::string> kFileTexts = {"level=-1", "level=0", "level=1", "level=2",
                                             "level=5",  "level=6", "level=8", "second batch"};

class LogFiles : public ::testing::Test {
protected:
    // Each test gets a fresh scratch folder, which TearDown removes again.
    void SetUp() override { dir_ = testutil::ScratchDir("logw"); }
    void TearDown() override { testutil::RemoveTree(dir_); }
    std::string dir_;
};

TEST_F(LogFiles, FirstLineExtendsTheDaysFileWithFileLevelsOnly) {
    ASSERT_TRUE(CreateDirectoryA((dir_ + "Log").c_str(), nullptr));
    const std::string file = dir_ + "Log\\launcher 2011-03-05.log";
    // An existing day file: the writer must append after this line rather than replace it.
    ASSERT_TRUE(testutil::WriteFileBytes(file, "earlier line\r\n"));

    // The clock argument fixes the day, so the file written is the one named for 2011-03-05.
    thrtest::ChildRun run = RunWriter(dir_, "lines 2011-03-05T12:00:00");

    std::string content = testutil::ReadFileBytes(file);
    // The first 14 bytes, the earlier line with its CRLF, must be left untouched.
    ASSERT_EQ(0u, content.compare(0, 14, "earlier line\r\n")) << content.substr(0, 80);
    std::vector<std::string> written = thrtest::SplitLines(content.substr(14));
    EXPECT_EQ(kFileTexts, Texts(written));

    // Debug, Trace and level 7 reach the standard output only; the file
    // lines are the very bytes printed there.
    std::vector<std::string> printed = thrtest::SplitLines(run.output);
    std::vector<std::string> expectedOut = {"level=-1", "level=0", "level=1", "level=2",
                                            "level=3",  "level=4", "level=5", "level=6",
                                            "level=7",  "level=8", "second batch"};
    EXPECT_EQ(expectedOut, Texts(printed));
    std::vector<std::string> printedFileLines;
    // Printed positions 4, 5 and 8 hold levels 3, 4 and 7, which the file leaves out; the
    // remaining lines must equal the file lines byte for byte.
    for (size_t i = 0; i < printed.size(); ++i)
        if (i != 4 && i != 5 && i != 8)
            printedFileLines.push_back(printed[i]);
    EXPECT_EQ(printedFileLines, written);
}

TEST_F(LogFiles, MissingFoldersAreCreated) {
    struct Case {
        const char* moduleDir;  // relative to the scratch folder; empty: the program's
        const char* logFile;
    };
    const Case cases[] = {
        {"", "Log\\launcher 2011-03-05.log"},
        {"a\\b", "a\\b\\Log\\launcher 2011-03-05.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logFile);
        const std::string dir = testutil::ScratchDir("logw-dirs");
        std::string args = "lines 2011-03-05T12:00:00";
        // An empty moduleDir passes no folder, so the log goes beside the program; otherwise the
        // quoted folder a\b, which does not exist yet, is passed, and the writer must create it
        // and its Log folder.
        if (*c.moduleDir)
            args += " \"" + dir + c.moduleDir + "\"";
        RunWriter(dir, args);
        EXPECT_EQ(kFileTexts, Texts(thrtest::SplitLines(testutil::ReadFileBytes(dir + c.logFile))));
        testutil::RemoveTree(dir);
    }
}

TEST_F(LogFiles, FolderThatCannotBeCreatedLosesOnlyTheFileLines) {
    // A file where the Log folder belongs.
    ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "Log", "not a folder"));

    // With Log taken by a file, standard output must still receive all 11 lines, and the file
    // named Log must keep its text.
    thrtest::ChildRun run = RunWriter(dir_, "lines 2011-03-05T12:00:00");

    EXPECT_EQ(11u, thrtest::SplitLines(run.output).size());
    EXPECT_EQ("second batch", TextOf(thrtest::SplitLines(run.output).back()));
    EXPECT_EQ("not a folder", testutil::ReadFileBytes(dir_ + "Log"));
    WIN32_FIND_DATAA entry;
    // No .log file may be written beside the program in place of the missing Log folder.
    HANDLE search = FindFirstFileA((dir_ + "*.log").c_str(), &entry);
    EXPECT_EQ(INVALID_HANDLE_VALUE, search);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

TEST_F(LogFiles, LineLoggedBeforeMidnightAndWrittenAfterGoesIntoTheNewDay) {
    // The day in the file name follows the moment a line is written, so "first" lands in the 4
    // March file and "second" in the 5 March file.
    RunWriter(dir_, "midnight");
    EXPECT_EQ(std::vector<std::string>{"first"},
              Texts(thrtest::SplitLines(
                  testutil::ReadFileBytes(dir_ + "Log\\launcher 2011-03-04.log"))));
    EXPECT_EQ(std::vector<std::string>{"second"},
              Texts(thrtest::SplitLines(
                  testutil::ReadFileBytes(dir_ + "Log\\launcher 2011-03-05.log"))));
}

// One file planted below the Log folder, and whether it must still exist after the writer has run.
struct CleanUpFile {
    const char* name;  // below the Log folder
    bool survives;
};

// A clock for the child and the files planted before it runs.
struct CleanUpCase {
    const char* clock;
    std::vector<CleanUpFile> files;
};

TEST(LogCleanUp, KeepsTheCutOffDayAndLaterAndNothingElseOfItsOwn) {
    // At 2011-03-05 the cut-off is 2011-03-02, and at 2011-01-02 it is 2010-12-30, three days back
    // across the year end. The text after "launcher " is weighed against the cut-off date, so
    // "old" survives and "0" does not; other programs' logs, other extensions and the subfolder
    // are kept.
    const CleanUpCase cases[] = {
        {"2011-03-05T12:00:00",
         {
             {"launcher 2011-03-05.log", true},
             {"launcher 2011-03-04.log", true},
             {"launcher 2011-03-02.log", true},  // the cut-off day
             {"launcher 2011-03-01.log", false},
             {"launcher 1999-12-31.log", false},
             {"LAUNCHER 2011-02-28.LOG", false},
             {"launcher old.log", true},  // letters sort after digits
             {"launcher 0.log", false},
             {"launcher 2011-03-01 copy.log", false},
             // Daily logs of other programs and other kinds of files.
             {"launcher (2) 2011-01-01.log", true},
             {"launcher 1 2000-01-01.log", true},
             {"launcher2 2000-01-01.log", true},
             {"other 2000-01-01.log", true},
             {"launcher 09.05.07.dmp", true},
             {"launcher 2000-01-01.txt", true},
             {"sub\\launcher 2000-01-01.log", true},
         }},
        {"2011-01-02T00:30:00",
         {
             {"launcher 2010-12-30.log", true},
             {"launcher 2010-12-29.log", false},
             {"launcher 2011-01-01.log", true},
         }},
    };
    for (const CleanUpCase& c : cases) {
        SCOPED_TRACE(c.clock);
        const std::string dir = testutil::ScratchDir("logw-clean");
        // Log and its subfolder are made first so that every planted file, including the one under
        // sub, can be written.
        ASSERT_TRUE(CreateDirectoryA((dir + "Log").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((dir + "Log\\sub").c_str(), nullptr));
        for (const CleanUpFile& f : c.files)
            ASSERT_TRUE(testutil::WriteFileBytes(dir + "Log\\" + f.name, "x\r\n"));

        RunWriter(dir, std::string("lines ") + c.clock);

        for (const CleanUpFile& f : c.files) {
            SCOPED_TRACE(f.name);
            // Survival is judged by existence alone, after the child has exited.
            EXPECT_EQ(f.survives, testutil::Exists(dir + "Log\\" + f.name));
        }
        testutil::RemoveTree(dir);
    }
}

}  // namespace
