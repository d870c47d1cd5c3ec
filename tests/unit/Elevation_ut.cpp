/*
 * Tests the launcher's elevation helpers. They cover reading an /apply request and its window
 * number from a command line, and answering whether the program runs with full rights unless
 * /asinvoker is given. They check that the first process is opened only through a window of this
 * same program, and that PATH is narrowed to the machine's own search path. The PATH test changes
 * this process's environment and writes the saved value back at its end.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/ByteString.h"
#include "base/WinText.h"
#include "launch/Elevation.h"

namespace {

TEST(Elevation, ApplyRequestNamesTheFirstWindowOrNothing) {
    struct Case {
        const char* line;
        bool apply;
        ULONG_PTR window;
    };
    // The switch is matched whole-word and case-insensitively, and not inside a quoted program
    // path. A request whose number is absent, has trailing letters, is negative or is too large
    // still counts, with window 0.
    const Case cases[] = {
        {"launcher.exe /apply 1234", true, 1234},
        {"\"C:\\a b\\launcher.exe\" /log /APPLY 4294967295 /log", true, 4294967295u},
        {"launcher.exe /apply", true, 0},
        {"launcher.exe /apply 12x", true, 0},
        {"launcher.exe /apply 99999999999999999999", true, 0},
        {"launcher.exe /apply -5", true, 0},
        {"launcher.exe /applyx 12", false, 0},
        {"\"C:\\x /apply 1\\launcher.exe\"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Preset to 99, so each case shows that the call writes the window, 0 included, even when
        // the line is no request.
        HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(99));
        EXPECT_EQ(c.apply, IsApplyRequest(c.line, window));
        EXPECT_EQ(c.window, reinterpret_cast<ULONG_PTR>(window));
    }
}

TEST(Elevation, AsInvokerAnswersNotElevated) {
    // Wine runs every program with full rights.
    EXPECT_TRUE(RunsElevated("test.exe"));
    EXPECT_FALSE(RunsElevated("test.exe /asinvoker"));
    EXPECT_FALSE(RunsElevated("test.exe /AsInvoker /log"));
}

TEST(Elevation, OnlyAWindowOfThisSameProgramIsTakenAsTheFirstProcess) {
    EXPECT_EQ(nullptr, OpenFirstProcess(nullptr));
    // The desktop belongs to another program.
    EXPECT_EQ(nullptr, OpenFirstProcess(GetDesktopWindow()));
    HWND own = CreateWindowExW(0, L"STATIC", L"first", 0, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, own);
    HANDLE first = OpenFirstProcess(own);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(GetCurrentProcessId(), GetProcessId(first));
    CloseHandle(first);
    DestroyWindow(own);
}

}  // namespace

TEST(Elevation, AProcessWithRightsSearchesOnlyTheMachinesPath) {
    // 32767 characters is the largest size an environment value can have.
    wchar_t saved[32767] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"PATH", saved, 32767), 0u);
    const std::wstring planted = L"C:\\users\\player\\planted;";
    // A folder put first in PATH, which the machine's search path cannot hold.
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (planted + saved).c_str()));

    ASSERT_TRUE(UseMachineSearchPath());
    wchar_t now[32767] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"PATH", now, 32767), 0u);
    const std::wstring path = now;
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring::npos, path.find(L"planted"));
    // No '%' may remain, so references in the machine's path come back expanded.
    EXPECT_EQ(std::wstring::npos, path.find(L'%')) << Utf8(path);
    EXPECT_NE(std::string::npos, LowerAscii(Utf8(path)).find(LowerAscii(Utf8(system))))
        << Utf8(path);
    SetEnvironmentVariableW(L"PATH", saved);
}
