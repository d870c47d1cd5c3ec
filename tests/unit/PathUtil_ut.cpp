#include <gtest/gtest.h>

#include "base/Gbk.h"
#include "base/Handles.h"
#include "base/WinText.h"
#include "common/TestUtil.h"
#include "fs/PathUtil.h"

namespace {

const unsigned int kGbk = 936;
// Single GBK characters whose trail byte is a backslash: D5 5C and 9C 5C.
const std::string kTrail5C = "\xD5\x5C";
const std::string kQian = "\x9C\x5C";
// 游戏: both trail bytes, CE and B7, are also lead bytes.
const std::string kGame = "\xD3\xCE\xCF\xB7";

// The Unicode text of GBK bytes; empty when they are not valid GBK.
std::wstring FromGbk(const std::string& bytes) {
    wchar_t wide[64] = {};
    int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, bytes.data(),
                                static_cast<int>(bytes.size()), wide, 64);
    return std::wstring(wide, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(PathUtil, FixtureCharactersAreSingleGbkCharacters) {
    EXPECT_EQ(std::wstring(L"\u8AA0"), FromGbk(kTrail5C));
    EXPECT_EQ(std::wstring(L"\u6DFA"), FromGbk(kQian));
    EXPECT_EQ(std::wstring(L"\u6E38\u620F"), FromGbk(kGame));
}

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

    // A name ending in that character.
    EXPECT_EQ("C:\\Game\\", GetFileDir("C:\\Game\\a" + kTrail5C, kGbk));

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

TEST(PathUtil, ModuleFolderOfATrailByteName) {
    // The module's path arrives as UTF-16 and comes back UTF-8, whole, also
    // where a name's GBK form ends in a byte 0x5C or GBK lacks a character.
    const std::string game = Utf8FromGbk(kGame);
    const std::string qian = Utf8FromGbk(kQian);
    const std::string trail5C = Utf8FromGbk(kTrail5C);
    const std::string korean = u8"\uAC8C\uC784";
    struct Case {
        std::string folder;  // below a scratch folder; empty for none
        std::string file;
    };
    const Case cases[] = {
        {"", "noexport.dll"},
        {game + qian, "noexport.dll"},
        {game, qian + ".dll"},
        {game + trail5C, game + trail5C + "x.dll"},
        {korean, korean + ".dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + "\\" + c.file);
        std::string dir = testutil::ScratchDir("module");
        if (!c.folder.empty()) {
            dir += c.folder + "\\";
            ASSERT_TRUE(CreateDirectoryW(Wide(dir).c_str(), nullptr));
        }
        ASSERT_TRUE(testutil::CopyProgram("noexport.dll", dir + c.file));
        Module module(LoadLibraryW(Wide(dir + c.file).c_str()));
        ASSERT_TRUE(module);
        EXPECT_EQ(dir + c.file, GetModulePath(module.get()));
        EXPECT_EQ(dir, GetModuleDir(module.get()));
    }
}

TEST(PathUtil, TrailingBackslash) {
    struct Case {
        std::string in;
        std::string added;
        std::string removed;
        bool folderForm;  // IsFolderWithoutBackslash
    };
    const std::string t = kTrail5C;
    const std::string q = kQian;
    const std::string g = kGame;
    const Case cases[] = {
        {"   ", "", "", false},
        {"C:\\Temp\\", "C:\\Temp\\", "C:\\Temp", false},
        {"C:\\Temp  ", "C:\\Temp\\", "C:\\Temp", false},
        {"C:\\Temp\\\\", "C:\\Temp\\\\", "C:\\Temp\\", false},
        {"\t C:\\Temp \r\n", "C:\\Temp\\", "C:\\Temp", false},
        {"", "", "", false},
        {"\\", "\\", "", false},
        {"C:", "C:\\", "C:", true},
        {"C:\\", "C:\\", "C:", false},
        {"C:\\Temp", "C:\\Temp\\", "C:\\Temp", true},
        // The last character's trail byte is 0x5C: no backslash to drop.
        {"C:\\Game\\" + t, "C:\\Game\\" + t + "\\", "C:\\Game\\" + t, true},
        {"C:\\" + g + q, "C:\\" + g + q + "\\", "C:\\" + g + q, true},
        {"C:\\" + t + " ", "C:\\" + t + "\\", "C:\\" + t, false},
        {t, t + "\\", t, true},
        {"C:\\Game\\" + t + "\\", "C:\\Game\\" + t + "\\", "C:\\Game\\" + t, false},
        {"C:\\" + g + q + "\\", "C:\\" + g + q + "\\", "C:\\" + g + q, false},
        // A real backslash after a character whose trail byte is a lead byte.
        {"C:\\" + g + "\\", "C:\\" + g + "\\", "C:\\" + g, false},
        {"C:\\" + g, "C:\\" + g + "\\", "C:\\" + g, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string a = c.in;
        AddTrailingBackslash(a, kGbk);
        EXPECT_EQ(c.added, a);
        std::string r = c.in;
        RemoveTrailingBackslash(r, kGbk);
        EXPECT_EQ(c.removed, r);
        EXPECT_EQ(c.folderForm, IsFolderWithoutBackslash(c.in, kGbk));
    }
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
