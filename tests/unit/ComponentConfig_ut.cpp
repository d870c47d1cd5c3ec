/*
 * Runs a separate probe program against component lists in lornRun.ini and an optional Start.ini,
 * and compares the lines it reports. The report gives whether the list loaded, one line per listed
 * key with that component's path, type, installer, parameter and display name, then the start
 * program with its command line, and a fresh flag. Each test writes the files into a scratch
 * folder, launches the probe there or in a subfolder, and reads probe.txt from the program folder
 * after the probe exits.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/ByteString.h"
#include "common/TestUtil.h"

using namespace testutil;

namespace {

// Runs the probe program in a folder holding the given lornRun.ini (none
// when listText is null) and returns its report lines.
StringList Probe(const char* listText, const char* startText = nullptr,
                 const std::string& cwdSubdir = std::string()) {
    std::string dir = ScratchDir("config");
    EXPECT_TRUE(CopyProgram("config_probe.exe", dir + "config_probe.exe"));
    if (listText) {
        EXPECT_TRUE(WriteFileBytes(dir + "lornRun.ini", listText));
    }
    if (startText) {
        EXPECT_TRUE(WriteFileBytes(dir + "Start.ini", startText));
    }
    std::string cwd = dir;
    if (!cwdSubdir.empty()) {
        cwd = dir + cwdSubdir;
        CreateDirectoryA(cwd.c_str(), nullptr);
    }
    // The probe must finish within the timeout and exit with 0 before its report is read.
    ProcessResult run = RunProcess("\"" + dir + "config_probe.exe\"", cwd, 30000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    StringList lines;
    std::istringstream in(ReadFileBytes(dir + "probe.txt"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TEST(ComponentConfig, ComponentsInKeyOrderWithTheirSettings) {
    // Key lines follow the order the keys appear in the section, whose name matches regardless of
    // case. The type is reported as written, a key naming a missing section gets empty fields, and
    // two keys naming one section both get its settings.
    StringList lines = Probe(
        "[modulename]\r\n"
        "2=RuntimeB\r\n"
        "1=RuntimeA\r\n"
        "again=RuntimeA\r\n"
        "nosection=Missing\r\n"
        "[RuntimeA]\r\n"
        "TYPE=FileFind\r\n"
        "path=system32\\runtime_a.dll\r\n"
        "exe=redist\\runtime_a_setup.exe\r\n"
        "parameter=/quiet\r\n"
        "[RuntimeB]\r\n"
        "type=regread\r\n"
        "path=SOFTWARE\\ExampleVendor\\RuntimeB\r\n"
        "exe=redist\\runtime_b.msi\r\n"
        "[ChineseName]\r\n"
        // The display name is filed under the section name, not the key.
        "RuntimeA=\xD4\xCB\xD0\xD0\xBF\xE2" "A\r\n"
        "2=filed under the key\r\n",
        "[Option]\r\nexe=game.exe\r\ncmd=-window -fast\r\n");
    // Each key line is key|path|type|exe|parameter|display name. Key 2's display name is empty
    // because [ChineseName] has no RuntimeB entry.
    StringList expected = {
        "load=1",
        "key=2|SOFTWARE\\ExampleVendor\\RuntimeB|regread|redist\\runtime_b.msi||",
        // Read from GBK, given as UTF-8.
        "key=1|system32\\runtime_a.dll|FileFind|redist\\runtime_a_setup.exe|/quiet|"
        u8"\u8FD0\u884C\u5E93" "A",
        "key=again|system32\\runtime_a.dll|FileFind|redist\\runtime_a_setup.exe|/quiet|"
        u8"\u8FD0\u884C\u5E93" "A",
        "key=nosection|||||",
        "start=game.exe|-window -fast",
        "fresh=0",
    };
    EXPECT_EQ(expected, lines);
}

TEST(ComponentConfig, MissingAndEmptyLists) {
    struct Case {
        const char* name;
        const char* list;
        StringList expected;
    };
    // load is 0 only when the file is absent; an empty, unrelated or garbled file still loads but
    // lists nothing.
    const Case cases[] = {
        {"no file", nullptr, {"load=0", "start=|", "fresh=0"}},
        {"empty file", "", {"load=1", "start=|", "fresh=0"}},
        {"no ModuleName", "[Other]\r\nk=v\r\n", {"load=1", "start=|", "fresh=0"}},
        {"garbled", "\xFF\xFE\x00garbage\r\n=[[\r\n[ModuleName\r\n", {"load=1", "start=|", "fresh=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Probe(c.list));
    }
}

// At 30 bytes per name, 29 characters plus a separator, 68 names fill 2,040 of the 2,048 bytes.
// Keys 000 to 067 arrive whole, and at most one cut name follows.
TEST(ComponentConfig, KeyCutAtTheBufferGivesAnEmptyEntry) {
    // 100 keys of 29 bytes overflow the 2,048-byte key list.
    std::string text = "[ModuleName]\r\n";
    for (int i = 0; i < 100; ++i)
        text += Format("key%03d_abcdefghijklmnopqrstuv=Comp\r\n", i);
    text += "[Comp]\r\ntype=filefind\r\npath=p\r\nexe=e.exe\r\n";
    StringList lines = Probe(text.c_str());
    // The report holds load, 68 whole keys, perhaps one cut key, then start and fresh.
    ASSERT_GE(lines.size(), 3u + 68u);
    EXPECT_EQ("load=1", lines[0]);
    EXPECT_EQ("key=key000_abcdefghijklmnopqrstuv|p|filefind|e.exe||", lines[1]);
    EXPECT_EQ("key=key067_abcdefghijklmnopqrstuv|p|filefind|e.exe||", lines[68]);
    // Nothing past the buffer; a name cut short finds no value.
    EXPECT_EQ(std::string::npos, std::string(lines[lines.size() - 3]).find("key099"));
    // A cut name matches no key in the file, so all its fields are empty.
    if (lines.size() == 3u + 69u) {
        EXPECT_EQ("|||||", lines[69].substr(lines[69].find('|')));
    }
}

TEST(ComponentConfig, StartFileComesFromTheCurrentDirectory) {
    // The program folder holds Start.ini, but the probe runs from a subfolder.
    StringList lines = Probe("[ModuleName]\r\n", "[Option]\r\nexe=game.exe\r\n", "elsewhere");
    // Start.ini exists only in the program folder, so the empty start line shows it is looked for
    // in the working directory.
    EXPECT_EQ((StringList{"load=1", "start=|", "fresh=0"}), lines);
}

}  // namespace
