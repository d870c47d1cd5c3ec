/*
 * Tests the path-macro functions against what the Windows shell itself reports for each folder.
 * ShellFolder and WindowsFolder compute each expected folder independently, and ExpectedFolder
 * adds the folder's backslash. kMacroOrder lists each macro with its folder in the order expansion
 * tries them. ShellFolderOverride repoints a user shell folder in the registry for one scope, so
 * tests can use a folder ending in a backslash, one ending in a trail byte 0x5C, or one that
 * cannot exist. Every expansion is run with code page 936.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "common/TestUtil.h"
#include "deploy/PathMacros.h"

namespace {

// Passed to every call, so bytes of the text are read as double-byte characters of code page 936.
const unsigned int kGbk = 936;

const char kUserShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// What the shell itself gives for a folder (created when missing), or empty.
std::string ShellFolder(int csidl) {
    char buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, buffer, csidl, TRUE))
        return std::string();
    return buffer;
}

// The parent of the system directory, with its backslash.
std::string WindowsFolder() {
    char buffer[MAX_PATH] = {};
    // GetSystemDirectoryA returns the length it wrote; cutting after the last backslash turns
    // "C:\\Windows\\system32" into "C:\\Windows\\".
    UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    std::string dir(buffer, n);
    return dir.substr(0, dir.rfind('\\') + 1);
}

// MACRO_FOLDER_WINDOWS is not a shell folder, so it goes through WindowsFolder; other folders get
// a backslash unless they are empty or already end in one, e.g. "C:\\" stays as it is.
std::string ExpectedFolder(int folder) {
    if (folder == MACRO_FOLDER_WINDOWS)
        return WindowsFolder();
    std::string path = ShellFolder(folder);
    if (!path.empty() && path.back() != '\\')
        path += '\\';
    return path;
}

// The macros and the folders they name, in the order expansion must try them.
struct MacroCase {
    const char* text;
    int folder;
};
// Each text includes the backslash after the macro, because a macro with no backslash after it is
// not expanded.
const MacroCase kMacroOrder[] = {
    {"%Windows%\\", MACRO_FOLDER_WINDOWS},
    {"%Program Files%\\", CSIDL_PROGRAM_FILES},
    {"%Desktop%\\", CSIDL_DESKTOPDIRECTORY},
    {"%AllUserDesktop%\\", CSIDL_COMMON_DESKTOPDIRECTORY},
    {"%StartMenu%\\", CSIDL_STARTMENU},
    {"%AUStartMenu%\\", CSIDL_COMMON_STARTMENU},
    {"%Document%\\", CSIDL_PERSONAL},
    {"%AppData%\\", CSIDL_APPDATA},
    {"%LocalAppData%\\", CSIDL_LOCAL_APPDATA},
    {"%CommonAppData%\\", CSIDL_COMMON_APPDATA},
    {"%AllUserDocuments%\\", CSIDL_COMMON_DOCUMENTS},
    {"%ProgramCommon%\\", CSIDL_PROGRAM_FILES_COMMON},
};
const size_t kMacroCount = sizeof(kMacroOrder) / sizeof(kMacroOrder[0]);

// Points one shell folder of the user at another path for the life of the
// object, then puts the old setting back.
class ShellFolderOverride {
public:
    // If the key cannot be opened, key_ stays null, ok() is false and the destructor does nothing.
    ShellFolderOverride(const char* valueName, const std::string& path) : name_(valueName) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kUserShellFolders, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD size = 0;
        // The first query with no buffer gets the size and type, and the second reads the value;
        // hadOld_ is set only when both succeed.
        if (RegQueryValueExA(key_, name_, nullptr, &oldType_, nullptr, &size) == ERROR_SUCCESS) {
            old_.resize(size);
            hadOld_ = RegQueryValueExA(key_, name_, nullptr, &oldType_, old_.data(), &size) ==
                      ERROR_SUCCESS;
        }
        // The length counts the terminating zero, as a REG_SZ value needs.
        set_ = RegSetValueExA(key_, name_, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(path.c_str()),
                              static_cast<DWORD>(path.size() + 1)) == ERROR_SUCCESS;
    }
    // Restores the old value with its own type, or deletes the value if there was none before.
    ~ShellFolderOverride() {
        if (!key_)
            return;
        if (hadOld_)
            RegSetValueExA(key_, name_, 0, oldType_, old_.data(), static_cast<DWORD>(old_.size()));
        else
            RegDeleteValueA(key_, name_);
        RegCloseKey(key_);
    }
    bool ok() const { return set_; }

private:
    const char* name_;
    HKEY key_ = nullptr;
    DWORD oldType_ = 0;
    std::vector<BYTE> old_;
    bool hadOld_ = false;
    bool set_ = false;
};

TEST(PathMacros, GetSpecialFolderGivesTheShellsFolderInDirectoryForm) {
    for (const MacroCase& m : kMacroOrder) {
        if (m.folder == MACRO_FOLDER_WINDOWS)
            continue;
        SCOPED_TRACE(m.text);
        std::string shell = ShellFolder(m.folder);
        ASSERT_FALSE(shell.empty());
        std::string folder = GetSpecialFolder(m.folder);
        // These shell paths carry no trailing backslash, so GetSpecialFolder must add exactly one.
        EXPECT_EQ(shell + "\\", folder);
        EXPECT_EQ(folder, GetMacroFolder(m.folder));
    }
    EXPECT_EQ(WindowsFolder(), GetMacroFolder(MACRO_FOLDER_WINDOWS));
}

TEST(PathMacros, FolderTheShellCannotGiveIsEmpty) {
    // Virtual folders without a file-system path, and a number no folder has.
    const int folders[] = {CSIDL_INTERNET, CSIDL_BITBUCKET, CSIDL_DRIVES, CSIDL_NETWORK, 0x7F};
    for (int folder : folders) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(ShellFolder(folder).empty());
        EXPECT_EQ("", GetSpecialFolder(folder));
    }
}

// "C:\\" already ends in a backslash and gets no second one. The trail5C path ends in byte 0x5C
// inside a double-byte character, so that byte is not taken as a backslash: the expected result is
// the utf8 string with a backslash added.
TEST(PathMacros, SpecialFolderEndingInBackslashOrInTrailByte5C) {
    std::string scratch = testutil::ScratchDir("PathMacrosFavorites");
    // D5 5C is one GBK character: its trail byte is not the folder's backslash.
    const std::string trail5C = scratch + "\xD3\xCE\xD5\x5C";
    const std::string utf8 = scratch + u8"\u6E38\u8AA0";
    struct Case {
        std::string configured;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\", "C:\\"},
        {trail5C, utf8 + "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        ShellFolderOverride favorites("Favorites", c.configured);
        ASSERT_TRUE(favorites.ok());
        // The shell must report the new setting first, so that a failed override is not blamed on
        // GetSpecialFolder.
        ASSERT_EQ(c.configured, ShellFolder(CSIDL_FAVORITES));
        EXPECT_EQ(c.expected, GetSpecialFolder(CSIDL_FAVORITES));
    }
    testutil::RemoveTree(scratch);
}

TEST(PathMacros, OnlyTheFirstMacroOfTheTableIsExpanded) {
    // Each text holds its macro behind every macro that comes later in the
    // table; only its own may be expanded, wherever it stands.
    for (size_t i = 0; i < kMacroCount; ++i) {
        SCOPED_TRACE(kMacroOrder[i].text);
        std::string later;
        // For i = 0 this lists the 11 later macros from the last down to index 1, each followed by
        // "f<j>;"; for the last macro, later stays empty.
        for (size_t j = kMacroCount - 1; j > i; --j)
            later += std::string(kMacroOrder[j].text) + "f" + std::to_string(j) + ";";
        std::string text = later + kMacroOrder[i].text + "a.dll";
        std::string folder = ExpectedFolder(kMacroOrder[i].folder);
        ASSERT_FALSE(folder.empty());
        // Everything before the macro stays literal, and only the trailing macro is replaced.
        EXPECT_EQ(later + folder + "a.dll", ExpandPathMacros(text, kGbk));
    }
}

TEST(PathMacros, ExpansionRules) {
    const std::string w = WindowsFolder();
    const std::string d = ExpectedFolder(CSIDL_DESKTOPDIRECTORY);
    ASSERT_FALSE(d.empty());
    // 游戏 (game), a GBK folder name.
    const std::string game = "\xD3\xCE\xCF\xB7";
    struct Case {
        std::string text;
        std::string expected;
    };
    // Only the macro that comes first in kMacroOrder is expanded, at each of its places, wherever
    // it stands in the text. Macros match case-sensitively, only when followed by a backslash, and
    // unknown names are left as they are.
    const Case cases[] = {
        {"%Desktop%\\Game.lnk", d + "Game.lnk"},
        {"%Windows%\\a.dll;%Desktop%\\b.lnk", w + "a.dll;%Desktop%\\b.lnk"},
        {"%Desktop%\\b.lnk;%Windows%\\a.dll", "%Desktop%\\b.lnk;" + w + "a.dll"},
        {"%Windows%\\a.dll;%Windows%\\b.dll", w + "a.dll;" + w + "b.dll"},
        {"%Desktop%\\%Desktop%\\x", d + d + "x"},
        {"%Desktop%\\" + game + "\\a.lnk", d + game + "\\a.lnk"},
        {"%windows%\\a.dll", "%windows%\\a.dll"},
        {"%DESKTOP%\\a.lnk", "%DESKTOP%\\a.lnk"},
        {"%Windows%a.dll", "%Windows%a.dll"},
        {"%Windows%", "%Windows%"},
        {"%WorkPath%\\a.dll", "%WorkPath%\\a.dll"},
        {"C:\\Game\\a.dll", "C:\\Game\\a.dll"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, ExpandPathMacros(c.text, kGbk));
    }
    // Exactly one backslash between the folder and the name.
    EXPECT_EQ(std::string::npos, ExpandPathMacros("%Desktop%\\Game.lnk", kGbk).find("\\\\"));
}

TEST(PathMacros, MacroWhoseFolderCannotBeGivenEmptiesTheText) {
    // A folder below a file cannot be created, so the shell gives no path.
    std::string scratch = testutil::ScratchDir("PathMacrosNoFolder");
    ASSERT_TRUE(testutil::WriteFileBytes(scratch + "file", "x"));
    {
        // The Personal folder is pointed below a regular file, so the shell cannot create it.
        ShellFolderOverride documents("Personal", scratch + "file\\Documents");
        ASSERT_TRUE(documents.ok());
        ASSERT_EQ("", ShellFolder(CSIDL_PERSONAL));
        EXPECT_EQ("", GetSpecialFolder(CSIDL_PERSONAL));
        // Not the relative path "a.txt".
        EXPECT_EQ("", ExpandPathMacros("%Document%\\a.txt", kGbk));
        // ExpandActionText empties the text in the same way.
        EXPECT_EQ("", ExpandActionText("%Document%\\a.txt", "C:\\Game", kGbk));
        // A macro earlier in the table wins and needs no other folder.
        EXPECT_EQ(WindowsFolder() + "a;%Document%\\b",
                  ExpandPathMacros("%Windows%\\a;%Document%\\b", kGbk));
        // Macros later in the table are not reached when none occurs before.
        EXPECT_EQ("C:\\Game\\a.dll", ExpandPathMacros("C:\\Game\\a.dll", kGbk));
    }
    testutil::RemoveTree(scratch);
}

TEST(PathMacros, WorkPathPlaceholder) {
    const std::string w = WindowsFolder();
    // A work directory whose last character has the trail byte 0x5C.
    const std::string gbkDir = "C:\\\xD3\xCE\xD5\x5C";
    struct Case {
        std::string text;
        std::string workDir;
        std::string replaced;  // ReplaceWorkPath
        std::string expanded;  // ExpandActionText
    };
    // ReplaceWorkPath replaces every %WorkPath%, case-sensitively, and leaves folder macros alone,
    // which ExpandActionText then expands. With an empty work directory a bare %WorkPath% becomes
    // "".
    const Case cases[] = {
        {"%WorkPath%\\bin\\x.dll", "C:\\Game", "C:\\Game\\bin\\x.dll", "C:\\Game\\bin\\x.dll"},
        {"/s %WorkPath%\\a.dll %WorkPath%\\b.dll", "C:\\Game", "/s C:\\Game\\a.dll C:\\Game\\b.dll",
         "/s C:\\Game\\a.dll C:\\Game\\b.dll"},
        {"%Windows%\\a.dll;%WorkPath%\\b.dll", "C:\\Game", "%Windows%\\a.dll;C:\\Game\\b.dll",
         w + "a.dll;C:\\Game\\b.dll"},
        {"%WorkPath%\\a.dll", gbkDir, gbkDir + "\\a.dll", gbkDir + "\\a.dll"},
        {"%workpath%\\a.dll", "C:\\Game", "%workpath%\\a.dll", "%workpath%\\a.dll"},
        {"%WorkPath%", "", "", ""},
        {"C:\\a.dll", "C:\\Game", "C:\\a.dll", "C:\\a.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.replaced, ReplaceWorkPath(c.text, c.workDir, kGbk));
        EXPECT_EQ(c.expanded, ExpandActionText(c.text, c.workDir, kGbk));
    }
}

TEST(PathMacros, PackagePathMirrorsTheScriptPath) {
    const std::string work = "C:\\Games\\\xD3\xCE\xCF\xB7";
    struct Case {
        const char* scriptPath;
        std::string expected;
    };
    // The script path is placed under work\\System32File_2 with its macros kept as folder names.
    // "D:\\" becomes "D\\", as does a later "E:\\", while "D:b.dll" has no backslash after the
    // colon and is kept. A double-byte character before ":\\" loses its colon like a drive letter.
    const Case cases[] = {
        {"%Windows%\\system32\\x.dll", work + "\\System32File_2\\%Windows%\\system32\\x.dll"},
        {"D:\\Tools\\y.dll", work + "\\System32File_2\\D\\Tools\\y.dll"},
        {"%Desktop%\\Game.lnk", work + "\\System32File_2\\%Desktop%\\Game.lnk"},
        {"D:\\a\\E:\\b.dll", work + "\\System32File_2\\D\\a\\E\\b.dll"},
        {"D:b.dll", work + "\\System32File_2\\D:b.dll"},
        {"\xD5\x5C:\\x", work + "\\System32File_2\\\xD5\x5C\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scriptPath);
        EXPECT_EQ(c.expected, GetPackagePath(work, c.scriptPath, kGbk));
    }
}

}  // namespace
