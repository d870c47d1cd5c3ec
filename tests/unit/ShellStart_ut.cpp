#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/Gbk.h"
#include "base/ProgramImports.h"
#include "base/ShellStart.h"
#include "base/WinText.h"
#include "common/GuardedBytes.h"
#include "common/TestUtil.h"

using namespace testutil;

namespace {

// What a program reading its command line in ANSI under codePage gets from
// the parameters the launcher hands over: the system converts the UTF-16
// line with that code page.
std::string AnsiSeen(const std::string& parameters, UINT codePage) {
    const std::wstring wide = Wide(parameters);
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], n,
                            nullptr, nullptr);
    return bytes;
}

// For an ANSI reader the GBK bytes arrive wherever the code page carries
// them there and back; a program reading UTF-16 always gets the characters.
TEST(GameParameters, AnsiGamesGetGbkBytesWhereTheCodePageCarriesThem) {
    const std::string server = u8"-server \u670D\u52A1\u5668";  // 服务器
    const std::string user = u8"-user \u4E2D\u6587";            // 中文
    const std::string euro = u8"\u20AC \u00E9 \u00B7";          // GBK 80, A8A6, A1A4
    struct Case {
        UINT codePage;
        const std::string& text;
        bool gbkArrives;  // else the characters go as they are
    };
    const Case cases[] = {
        {936, server, true},   {936, user, true},  {936, euro, true},
        {1252, server, true},  {1252, user, true}, {1252, euro, true},
        // 服务器's last GBK byte leads a character in 932, with none behind.
        {932, server, false},  {932, user, true},
        {65001, server, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.text);
        const std::string ansi = ShellParameters(c.text, true, c.codePage);
        if (c.gbkArrives)
            EXPECT_EQ(GbkFromUtf8(c.text), AnsiSeen(ansi, c.codePage));
        else
            EXPECT_EQ(c.text, ansi);
        EXPECT_EQ(c.text, ShellParameters(c.text, false, c.codePage));
    }
    EXPECT_EQ("-window 1", ShellParameters("-window 1", true, 1252));
}

TEST(GameParameters, OnlyProgramsWithoutAWideReaderReadAnsi) {
    struct Case {
        StringList imports;
        bool ansi;
    };
    const Case cases[] = {
        {{"ExitProcess", "GetCommandLineA"}, true},
        {{"__getmainargs", "Sleep"}, true},
        {{"_configure_narrow_argv"}, true},
        {{"GetCommandLineA", "GetCommandLineW"}, false},
        {{"__getmainargs", "GetCommandLineW"}, false},
        {{"__p___argv", "CommandLineToArgvW"}, false},
        {{"_configure_wide_argv"}, false},
        {{"LoadLibraryA", "GetProcAddress"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imports.empty() ? std::string("nothing") : c.imports.front());
        EXPECT_EQ(c.ansi, ReadsAnsiCommandLine(c.imports));
    }
}

// The built fixtures as files: the game that reads ANSI only, and the one
// that reads UTF-16 too, of this build's machine.
TEST(GameParameters, ImportsAreReadFromTheProgramFile) {
    StringList ansi;
    ASSERT_TRUE(ReadProgramImports(BinDir() + "ansi_game_gui.exe", ansi));
    EXPECT_TRUE(ReadsAnsiCommandLine(ansi));
    StringList unicode;
    ASSERT_TRUE(ReadProgramImports(BinDir() + "fake_game_gui.exe", unicode));
    EXPECT_NE(unicode.end(), std::find(unicode.begin(), unicode.end(), "GetCommandLineW"));
    EXPECT_FALSE(ReadsAnsiCommandLine(unicode));

    const std::string dir = ScratchDir("imports");
    StringList none;
    EXPECT_FALSE(ReadProgramImports(dir + "missing.exe", none));
    EXPECT_FALSE(ReadProgramImports(dir, none));
    ASSERT_TRUE(WriteFileBytes(dir + "text.exe", "MZ but nothing more"));
    EXPECT_FALSE(ReadProgramImports(dir + "text.exe", none));
    EXPECT_TRUE(none.empty());
}

// Any bytes: every cut of a real program and every header byte changed are
// read or refused, and never read outside the bytes given (they end at a
// page that faults).
TEST(GameParameters, DamagedProgramFilesAreRefusedSafely) {
    const std::string program = ReadFileBytes(BinDir() + "ansi_game_gui.exe");
    ASSERT_GT(program.size(), 4096u);
    // Every header cut, and two hundred cuts through the rest.
    for (size_t size = 0; size < program.size();
         size += size < 4096 ? 61 : program.size() / 200) {
        GuardedBytes cut(program.substr(0, size));
        StringList names;
        const bool read = ProgramImportsOf(cut.data(), cut.size(), names);
        if (size < 1024) {
            EXPECT_FALSE(read) << size;  // the headers alone
        }
    }
    GuardedBytes damaged(program);
    for (size_t at = 0; at < 1024; ++at) {
        for (unsigned char value : {0x00, 0x7F, 0xFF}) {
            damaged.data()[at] = value;
            StringList names;
            ProgramImportsOf(damaged.data(), damaged.size(), names);
        }
        damaged.data()[at] = static_cast<unsigned char>(program[at]);
    }
    StringList names;
    EXPECT_TRUE(ProgramImportsOf(damaged.data(), damaged.size(), names));
    EXPECT_TRUE(ReadsAnsiCommandLine(names));
}

}  // namespace
