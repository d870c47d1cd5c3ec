#include <windows.h>

#include <gtest/gtest.h>

#include "base/ByteString.h"
#include "common/RegMark.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "deploy/DllActions.h"
#include "fs/PathUtil.h"

using namespace testutil;

namespace {

const DWORD kShellWaitMs = 20000;

std::string SystemRegsvr() {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    return std::string(system) + "\\regsvr32.exe";
}

// A folder holding a copy of regmark.dll; workDir is the folder without its
// trailing backslash.
struct DllFolder {
    explicit DllFolder(const char* name) : dir(ScratchDir(name)) {
        EXPECT_TRUE(CopyProgram("regmark.dll", dir + "regmark.dll"));
        workDir = dir.substr(0, dir.size() - 1);
    }
    std::string dir;
    std::string workDir;
};

struct CommandText {
    std::string program;
    std::string parameters;
};

void SetCommand(CRegsvrCommandAction& action, const CommandText& text) {
    action.program = text.program;
    action.parameters = text.parameters;
}

TEST(DllActions, CommandTextHelpers) {
    EXPECT_EQ(SystemRegsvr(), ResolveRegsvrProgram("regsvr32"));
    EXPECT_EQ(SystemRegsvr(), ResolveRegsvrProgram("REGSVR32.EXE"));
    EXPECT_EQ("C:\\tools\\regsvr32.exe", ResolveRegsvrProgram("C:\\tools\\regsvr32.exe"));

    struct Unregister {
        const char* in;
        const char* out;
    };
    const Unregister unregister[] = {
        {"/s C:\\a.dll", "/u /s C:\\a.dll"},
        {"/s \"C:\\a b\\a.dll\"", "/u /s \"C:\\a b\\a.dll\""},
        {"C:\\a.dll /s", "C:\\a.dll /u /s"},
        {"C:\\a.dll", "/u C:\\a.dll"},
        {"/u /s C:\\a.dll", "/u /s C:\\a.dll"},
        {"/sx C:\\a.dll", "/u /sx C:\\a.dll"},
    };
    for (const Unregister& u : unregister)
        EXPECT_EQ(u.out, UnregisterParameters(u.in)) << u.in;

    struct Split {
        const char* program;
        const char* parameters;
        bool runs;
        const char* runProgram;
        const char* runParameters;
    };
    const Split splits[] = {
        {"regsvr32", "/s a.dll", true, "regsvr32", "/s a.dll"},
        {"", "regsvr32 /s a.dll", true, "regsvr32", "/s a.dll"},
        {"abc", "regsvr32 /s a.dll", true, "regsvr32", "/s a.dll"},
        {"abcd", "regsvr32 /s a.dll", false, "", ""},
        {"", "regsvr32", false, "", ""},
        {"", " regsvr32 /s", false, "", ""},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(std::string(s.program) + "|" + s.parameters);
        std::string p, a;
        EXPECT_EQ(s.runs, SplitRegsvrCommand(s.program, s.parameters, p, a));
        if (s.runs) {
            EXPECT_EQ(s.runProgram, p);
            EXPECT_EQ(s.runParameters, a);
        }
    }
}

TEST(DllActions, RegisterExportIsCalledInProcess) {
    DllFolder folder("dllreg");
    CDllRegisterAction action;
    action.dllPath = "%WorkPath%\\regmark.dll";
    EXPECT_EQ(1, action.Install(folder.workDir));
    std::vector<RegMark> marks = ReadRegMarks(folder.dir);
    ASSERT_EQ(1u, marks.size());
    EXPECT_EQ("register", marks[0].what);
    EXPECT_EQ(GetModulePath(), marks[0].program);

    // No export, no file: skipped quietly.
    ASSERT_TRUE(CopyProgram("noexport.dll", folder.dir + "noexport.dll"));
    action.dllPath = "%WorkPath%\\noexport.dll";
    EXPECT_EQ(0, action.Install(folder.workDir));
    action.dllPath = "%WorkPath%\\absent.dll";
    EXPECT_EQ(0, action.Install(folder.workDir));
    EXPECT_EQ(1u, ReadRegMarks(folder.dir).size());
}

TEST(DllActions, RegistrationCommandsRunTheSystemRegsvr32) {
    struct Case {
        const char* name;
        const char* program;
        const char* parameters;
    };
    const Case cases[] = {
        {"program and parameters", "regsvr32", "/s %WorkPath%\\regmark.dll"},
        {"whole command in the parameters", "", "regsvr32 /s %WorkPath%\\regmark.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DllFolder folder("regsvr");
        CRegsvrCommandAction action;
        SetCommand(action, {c.program, c.parameters});
        EXPECT_EQ(1, action.Install(folder.workDir));
        std::vector<RegMark> marks = WaitForRegMarks(folder.dir, 1, kShellWaitMs);
        ASSERT_EQ(1u, marks.size());
        EXPECT_EQ("register", marks[0].what);
        EXPECT_TRUE(EqualsNoCaseMb(SystemRegsvr(), marks[0].program)) << marks[0].program;

        // The uninstall form unregisters the same file.
        EXPECT_EQ(1, action.Uninstall(folder.workDir));
        marks = WaitForRegMarks(folder.dir, 2, kShellWaitMs);
        ASSERT_EQ(2u, marks.size());
        EXPECT_EQ("unregister", marks[1].what);
    }
}

TEST(DllActions, CommandsThatRunNothing) {
    DllFolder folder("regsvr-none");
    ASSERT_TRUE(CopyProgram("fake_installer.exe", folder.dir + "fake_installer.exe"));
    const CommandText installs[] = {
        {"abcd", "regsvr32 /s %WorkPath%\\regmark.dll"},  // a program of exactly 4 bytes
        {folder.dir + "fake_installer.exe", "/s %WorkPath%\\regmark.dll"},
        {"", "rundll32 %WorkPath%\\regmark.dll"},
    };
    for (const CommandText& text : installs) {
        CRegsvrCommandAction action;
        SetCommand(action, text);
        EXPECT_EQ(0, action.Install(folder.workDir)) << text.program << "|" << text.parameters;
    }
    CRegsvrCommandAction unregistration;
    SetCommand(unregistration, {"regsvr32", "/u /s %WorkPath%\\regmark.dll"});
    EXPECT_EQ(0, unregistration.Uninstall(folder.workDir));
    Sleep(2000);
    EXPECT_TRUE(ReadRegMarks(folder.dir).empty());
    EXPECT_FALSE(Exists(folder.dir + "installer.log"));
}

TEST(DllActions, ProgramTheShellCannotStartIsAFailure) {
    DllFolder folder("regsvr-absent");
    const std::string absent = folder.dir + "absent\\regsvr32.exe";
    const CommandText commands[] = {
        {absent, "/s %WorkPath%\\regmark.dll"},
        {"", absent + " /s %WorkPath%\\regmark.dll"},
    };
    for (const CommandText& text : commands) {
        SCOPED_TRACE(text.program + "|" + text.parameters);
        CRegsvrCommandAction action;
        SetCommand(action, text);
        EXPECT_EQ(0, action.Install(folder.workDir));
        EXPECT_EQ(0, action.Uninstall(folder.workDir));
    }
    EXPECT_TRUE(ReadRegMarks(folder.dir).empty());
}

TEST(DllActions, DllUninstallUnregistersThroughRegsvr32) {
    DllFolder folder("dllunreg");
    CDllRegisterAction action;
    action.dllPath = "%WorkPath%\\regmark.dll";
    EXPECT_EQ(1, action.Uninstall(folder.workDir));
    std::vector<RegMark> marks = WaitForRegMarks(folder.dir, 1, kShellWaitMs);
    ASSERT_EQ(1u, marks.size());
    EXPECT_EQ("unregister", marks[0].what);
    EXPECT_TRUE(EqualsNoCaseMb(SystemRegsvr(), marks[0].program)) << marks[0].program;
}

}  // namespace
