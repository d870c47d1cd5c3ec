// The whole launch road in game folders named in other scripts, under
// whatever code page this run's system has: the test command runs the
// end-to-end suite under 936, 1252 and 932.
#include <windows.h>

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <iostream>
#include <memory>

#include "base/Gbk.h"
#include "base/WinText.h"
#include "common/DeployScript.h"
#include "common/DialogWatch.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "e2e/GameFolder.h"
#include "res/Texts.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const DWORD kLaunchLimitMs = 30000;
const unsigned int kHkcu = 0x80000001u;  // HKEY_CURRENT_USER as a record stores it

std::string WithoutTrailingBackslash(std::string dir) {
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    return dir;
}

// A value below HKCU as UTF-8; "<absent>" when there is none.
std::string RegistryText(const std::string& key, const std::string& name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return "<absent>";
    const LONG read = RegQueryValueExW(opened, Wide(name).c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    return read == ERROR_SUCCESS && type == REG_SZ ? Utf8(data) : "<absent>";
}

TEST(Folders, EveryNameRunsTheWholeRoadOnThisCodePage) {
    // The road must not depend on the system's code page; say which it is.
    std::cout << "code page " << GetACP() << std::endl;
    struct Case {
        const char* what;
        std::string name;
        bool atRoot;  // right below C:\, so that 240 characters leave room
    };
    const Case cases[] = {
        {"Chinese, GBK trail byte 0x5C", u8"\u6E38\u620F\u6DFA", false},
        {"Korean", u8"\uAC8C\uC784", false},
        {"Thai", u8"\u0E40\u0E01\u0E21", false},
        {"emoji", u8"\U0001F3AE game", false},
        {"blanks", "my game  folder", false},
        {"240 characters", std::string(236, 'a') + u8"\u6E38\u620F\u6DFA\uAC8C", true},
    };
    const std::string base = "C:\\lf" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryW(Wide(base).c_str(), nullptr);
    const std::string present = u8"\u5DF2\u88C5";    // 已装
    const std::string missing = u8"\u8FD0\u884C\u5E93";  // 运行库
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = (c.atRoot ? std::string("C:\\") : base) + c.name + "\\";
        RemoveTree(folder);
        ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr)) << GetLastError();
        ASSERT_TRUE(CopyProgram("launcher.exe", folder + "launcher.exe"));
        ASSERT_TRUE(CopyProgram("fake_installer.exe", folder + "i.exe"));
        ASSERT_TRUE(CopyProgram("fake_game_gui.exe", folder + "g.exe"));
        ASSERT_TRUE(WriteFileBytes(folder + "present.dll", "x"));
        // GBK files, as a publisher ships them; every path in them relative.
        ASSERT_TRUE(WriteFileBytes(
            folder + "lornRun.ini",
            GbkFromUtf8("[ModuleName]\r\n1=Present\r\n2=Missing\r\n"
                        "[Present]\r\ntype=filefind\r\npath=present.dll\r\nexe=i.exe\r\nparameter=\r\n"
                        "[Missing]\r\ntype=filefind\r\npath=marker.dll\r\nexe=i.exe\r\n"
                        "parameter=/create=marker.dll\r\n"
                        "[ChineseName]\r\nPresent=" + present + "\r\nMissing=" + missing + "\r\n")));
        ASSERT_TRUE(WriteFileBytes(folder + "Start.ini",
                                   "[Option]\r\nexe=g.exe\r\ncmd=-lang zh_CN\r\n"));
        const std::string key =
            "Software\\LornFolders\\" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
        ScriptBuilder script;
        script.RegKey(kHkcu, key).RegText(kHkcu, key, "work", "%WorkPath%");
        ASSERT_TRUE(CreateDirectoryW(Wide(folder + "System32File_2").c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(folder + "System32File_2\\reg.lorn", script.Bytes()));

        // Started from its folder, as a shortcut starts it.
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        std::wstring line = Wide("\"" + folder + "launcher.exe\"");
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   Wide(folder).c_str(), &startup, &process))
            << GetLastError();
        CloseHandle(process.hThread);
        const StringList statuses =
            WatchStatusLine(process.hProcess, process.dwProcessId, kLaunchLimitMs);
        const bool ended = WaitForSingleObject(process.hProcess, kLaunchLimitMs) == WAIT_OBJECT_0;
        if (!ended)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(WaitForFile(folder + "game.log", 10000));

        // It found its list, showed the exact texts, and ran the installer
        // with the exact command line in its folder.
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(Format(texts::kInstalledFormat, present.c_str()), statuses[0]);
        EXPECT_EQ(Format(texts::kInstallingFormat, missing.c_str()), statuses[1]);
        const std::vector<FixtureEvent> installer = ReadFixtureEvents(folder + "installer.log");
        ASSERT_EQ(2u, installer.size());
        EXPECT_EQ("\"" + folder + "i.exe\" /create=marker.dll", installer[0].commandLine);
        EXPECT_EQ(WithoutTrailingBackslash(folder), installer[0].cwd);
        EXPECT_TRUE(Exists(folder + "marker.dll"));
        // It applied the script, %WorkPath% being the folder's own name.
        EXPECT_EQ(WithoutTrailingBackslash(folder), RegistryText(key, "work"));
        // And started the game once.
        const std::vector<FixtureEvent> game = ReadFixtureEvents(folder + "game.log");
        ASSERT_EQ(1u, game.size());
        EXPECT_EQ("\"" + folder + "g.exe\" -lang zh_CN", game[0].commandLine);
        EXPECT_EQ(WithoutTrailingBackslash(folder), game[0].cwd);

        RemoveTree(folder);
    }
    RemoveTree(base);
    SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\LornFolders");
}

}  // namespace
