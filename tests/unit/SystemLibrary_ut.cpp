// Where the launcher takes its DLLs from.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/SystemLibrary.h"
#include "common/TestUtil.h"

namespace {

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

std::string Lower(std::string text) {
    CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

TEST(SystemLibrary, AbsolutePaths) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {
        {"C:\\Game\\x.dll", true},
        {"z:\\x.dll", true},
        {"\\\\server\\share\\x.dll", true},
        {"\\\\?\\C:\\x.dll", true},
        {"x.dll", false},
        {"dll\\x.dll", false},
        {".\\x.dll", false},
        {"..\\x.dll", false},
        {"\\x.dll", false},       // the current drive's root
        {"C:x.dll", false},       // the current folder of drive C
        {"\\\\\\x.dll", false},
        {"1:\\x.dll", false},
        {"", false},
        {"C:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.absolute, IsAbsolutePath(c.path)) << c.path;
}

TEST(SystemLibrary, RelativePackagePathIsRefused) {
    // A copy in the current folder that a search would find.
    const std::string dir = testutil::ScratchDir("syslib");
    ASSERT_TRUE(testutil::CopyProgram("regmark.dll", dir + "regmark.dll"));
    char old[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, old);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    SetLastError(0);
    HMODULE relative = LoadLibraryByFullPath("regmark.dll");
    const DWORD error = GetLastError();
    SetCurrentDirectoryA(old);
    EXPECT_EQ(nullptr, relative);
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PATHNAME), error);

    HMODULE full = LoadLibraryByFullPath(dir + "regmark.dll");
    ASSERT_NE(nullptr, full);
    EXPECT_EQ(Lower(dir + "regmark.dll"), Lower(ModulePath(full)));
    FreeLibrary(full);
}

TEST(SystemLibrary, SystemDllsComeFromTheSystem) {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);

    HMODULE dbghelp = LoadSystemLibraryByPath("dbghelp.dll");
    ASSERT_NE(nullptr, dbghelp);
    EXPECT_EQ(Lower(std::string(system) + "\\dbghelp.dll"), Lower(ModulePath(dbghelp)));
    EXPECT_NE(nullptr, GetProcAddress(dbghelp, "MiniDumpWriteDump"));

    // Common controls from the system folder or its side-by-side store.
    HMODULE controls = LoadSystemLibrary("comctl32.dll");
    ASSERT_NE(nullptr, controls);
    EXPECT_EQ(0u, Lower(ModulePath(controls)).find(Lower(windows) + "\\")) << ModulePath(controls);
    EXPECT_NE(nullptr, GetProcAddress(controls, "InitCommonControlsEx"));
    EXPECT_EQ(nullptr, LoadSystemLibrary("no-such-library.dll"));
}

}  // namespace
