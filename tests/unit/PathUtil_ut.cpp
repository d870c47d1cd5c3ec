#include <gtest/gtest.h>

#include "fs/PathUtil.h"

namespace {

const unsigned int kGbk = 936;
// D5 5C is one GBK character whose trail byte is a backslash.
const std::string kTrail5C = "\xD5\x5C";

struct CutCase {
    const char* path;
    const char* dir;
    const char* ext;
    const char* base;
};

TEST(PathUtil, CutsPathsCharacterWise) {
    const CutCase cases[] = {
        {"C:\\Game\\launcher.exe", "C:\\Game\\", "exe", "launcher"},
        {"C:\\my.dir\\readme", "C:\\my.dir\\", "dir\\readme", ""},
        {"readme.txt", "readme.txt", "txt", "readme"},
        {"C:\\dir\\readme", "C:\\dir\\", "C:\\dir\\readme", "readme"},
        {"readme", "readme", "readme", "readme"},
        {"setup", "setup", "setup", "setup"},
        {"setup.", "setup.", "", "setup"},
        {"C:\\a\\b.MSI", "C:\\a\\", "MSI", "b"},
        {"C:\\a\\b\\", "C:\\a\\b\\", "C:\\a\\b\\", ""},
        {"", "", "", ""},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.dir, GetFileDir(c.path, kGbk));
        EXPECT_EQ(c.ext, GetFileExt(c.path, kGbk));
        EXPECT_EQ(c.base, GetFileBaseName(c.path, kGbk));
    }
}

TEST(PathUtil, TrailByte5CIsNotABackslash) {
    // C:\Game\<D5 5C>.exe: the trail byte of the last character is 0x5C.
    const std::string path = "C:\\Game\\" + kTrail5C + ".exe";
    EXPECT_EQ("C:\\Game\\", GetFileDir(path, kGbk));
    EXPECT_EQ(kTrail5C, GetFileBaseName(path, kGbk));
    EXPECT_EQ("exe", GetFileExt(path, kGbk));

    // A name ending in that character: a byte-wise cut from the end stops at
    // the trail byte, a character-wise one does not.
    std::string buffer = "C:\\Game\\a" + kTrail5C;
    std::vector<char> bytes(buffer.begin(), buffer.end());
    bytes.push_back('\0');
    CutAfterLastBackslashBytes(bytes.data(), buffer.size());
    EXPECT_EQ("C:\\Game\\a\xD5\x5C", std::string(bytes.data()));
    EXPECT_EQ("C:\\Game\\", GetFileDir(buffer, kGbk));

    // The splitter steps over a double-byte character whose trail byte is
    // the separator '|' (0x7C).
    StringList list;
    EXPECT_EQ(2u, SplitString("a\x81\x7C" "b|c", '|', list, true, kGbk));
    EXPECT_EQ("a\x81\x7C" "b", list[0]);
    EXPECT_EQ("c", list[1]);
}

TEST(PathUtil, ModuleAndWindowsFolders) {
    std::string dir = GetModuleDir();
    std::string path = GetModulePath();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ('\\', dir.back());
    EXPECT_EQ(dir, path.substr(0, dir.size()));
    EXPECT_EQ("unit_tests", GetFileBaseName(path));

    std::string windows = GetWindowsDir();
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_EQ(std::string(system), windows + "system32");
}

TEST(PathUtil, TrailingBackslash) {
    struct Case {
        const char* in;
        const char* added;
        const char* removed;
    };
    const Case cases[] = {
        {"   ", "", ""},
        {"C:\\Temp\\", "C:\\Temp\\", "C:\\Temp"},
        {"C:\\Temp  ", "C:\\Temp\\", "C:\\Temp"},
        {"C:\\Temp\\\\", "C:\\Temp\\\\", "C:\\Temp\\"},
        {"\t C:\\Temp \r\n", "C:\\Temp\\", "C:\\Temp"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string a = c.in;
        AddTrailingBackslash(a, kGbk);
        EXPECT_EQ(c.added, a);
        std::string r = c.in;
        RemoveTrailingBackslash(r, kGbk);
        EXPECT_EQ(c.removed, r);
    }
    // The last character is D5 5C: its trail byte counts as a backslash here,
    // the test is byte-wise, and the blank after it is trimmed.
    std::string s = "C:\\" + kTrail5C + " ";
    RemoveTrailingBackslash(s, kGbk);
    EXPECT_EQ("C:\\\xD5", s);
}

TEST(PathUtil, SplitString) {
    StringList skipped;
    EXPECT_EQ(2u, SplitString("a||b|", '|', skipped, true, kGbk));
    EXPECT_EQ((StringList{"a", "b"}), skipped);

    StringList kept;
    EXPECT_EQ(4u, SplitString("a||b|", '|', kept, false, kGbk));
    EXPECT_EQ((StringList{"a", "", "b", ""}), kept);

    StringList empty;
    EXPECT_EQ(1u, SplitString("", '|', empty, false, kGbk));
    EXPECT_EQ(0u, SplitString("", '|', skipped = {}, true, kGbk));

    // Appends; the count includes what was there.
    StringList list{"x"};
    EXPECT_EQ(3u, SplitString("|y|z", '|', list, true, kGbk));
    EXPECT_EQ((StringList{"x", "y", "z"}), list);
}

}  // namespace
