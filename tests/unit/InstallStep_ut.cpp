/*
 * Tests the install step that runs a component's installer. It covers parsing the presence-test
 * name, recognising MSI packages, building the command line and working folder, checking presence
 * in the registry and on disk, planning one component, the progress pulse, and reading exit codes.
 * PlanComponent must look for the installer before the type or the presence, and must carry a
 * command only when its verdict is missing. The presence cases create and then delete a key under
 * HKEY_LOCAL_MACHINE, so they need the right to write there.
 */
#include <gtest/gtest.h>

#include "launch/InstallStep.h"
#include "common/TestUtil.h"
#include "fs/PathUtil.h"

using namespace testutil;

namespace {

TEST(InstallStep, PresenceTestAndInstallerKind) {
    // Names match ignoring case but not surrounding blanks; any other text gives PRESENCE_NONE.
    EXPECT_EQ(PRESENCE_REGREAD, PresenceTestOf("regread"));
    EXPECT_EQ(PRESENCE_REGREAD, PresenceTestOf("RegRead"));
    EXPECT_EQ(PRESENCE_FILEFIND, PresenceTestOf("FILEFIND"));
    EXPECT_EQ(PRESENCE_NONE, PresenceTestOf(""));
    EXPECT_EQ(PRESENCE_NONE, PresenceTestOf("regread "));
    EXPECT_EQ(PRESENCE_NONE, PresenceTestOf("registry"));

    // Only the text after the last dot counts, compared ignoring case, so "setup.msi.exe" and
    // "pkg.msix" are not packages.
    EXPECT_TRUE(IsMsiInstaller("redist\\runtime.msi"));
    EXPECT_TRUE(IsMsiInstaller("redist\\runtime.MSI"));
    EXPECT_TRUE(IsMsiInstaller("msi"));  // no dot: the whole name is the extension
    EXPECT_FALSE(IsMsiInstaller("setup"));
    EXPECT_FALSE(IsMsiInstaller("setup.msi.exe"));
    EXPECT_FALSE(IsMsiInstaller("pkg.msix"));
}

TEST(InstallStep, CommandLinesAndWorkingDirectories) {
    struct Case {
        const char* exe;
        const char* parameter;
        const char* commandLine;
        const char* workDir;
    };
    // MSI packages run through msiexec in system32 under the Windows folder and start there; other
    // installers start in the game folder with a backslash added. In every case the parameter
    // follows one space, so an empty parameter leaves a trailing blank.
    const Case cases[] = {
        {"redist\\runtime.msi", "/qn",
         "\"C:\\WINDOWS\\system32\\msiexec.exe\" /i \"D:\\Game\\redist\\runtime.msi\" /qn",
         "C:\\WINDOWS\\system32"},
        {"msi", "", "\"C:\\WINDOWS\\system32\\msiexec.exe\" /i \"D:\\Game\\msi\" ",
         "C:\\WINDOWS\\system32"},
        {"redist\\setup.exe", "/quiet /norestart", "\"D:\\Game\\redist\\setup.exe\" /quiet /norestart",
         "D:\\Game\\"},
        {"setup.exe", "", "\"D:\\Game\\setup.exe\" ", "D:\\Game\\"},
        {"", "", "\"D:\\Game\\\" ", "D:\\Game\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        ComponentEntry entry;
        entry.exe = c.exe;
        entry.parameter = c.parameter;
        // The game folder is given without a trailing backslash and the Windows folder with one;
        // both shapes appear in the expected paths.
        InstallerCommand command = BuildInstallerCommand(entry, "D:\\Game", "C:\\WINDOWS\\");
        EXPECT_EQ(c.commandLine, command.commandLine);
        EXPECT_EQ(c.workDir, command.workDir);
    }
}

TEST(InstallStep, PresenceTestsAgainstTheRealSystem) {
    std::string windows = GetWindowsDir();
    std::string dir = ScratchDir("presence");
    ASSERT_TRUE(WriteFileBytes(dir + "here.dll", "x"));

    // Creates the key that the first two cases find; the second case, in lower case, shows that
    // the registry lookup ignores case.
    HKEY created = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\LornTests\\Present", &created));
    RegCloseKey(created);

    struct Case {
        PresenceTest test;
        std::string path;
        bool installed;
    };
    const Case cases[] = {
        {PRESENCE_REGREAD, "SOFTWARE\\LornTests\\Present", true},
        {PRESENCE_REGREAD, "software\\lorntests\\present", true},
        {PRESENCE_REGREAD, "SOFTWARE\\LornTests\\Absent", false},
        {PRESENCE_REGREAD, "", true},  // HKEY_LOCAL_MACHINE itself
        {PRESENCE_FILEFIND, "system32\\kernel32.dll", true},
        {PRESENCE_FILEFIND, "system32\\no_such_file.dll", false},
        {PRESENCE_FILEFIND, "", true},                 // the Windows folder
        {PRESENCE_FILEFIND, dir + "here.dll", true},   // absolute: second try
        {PRESENCE_FILEFIND, dir + "gone.dll", false},
        {PRESENCE_NONE, "system32\\kernel32.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PresenceTestToString(c.test)) + " " + c.path);
        EXPECT_EQ(c.installed, IsComponentInstalled(c.test, c.path, windows));
    }
    // Deletes the key created above so it does not stay in the registry after the run.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\LornTests\\Present");
}

TEST(InstallStep, PlanFollowsTheStepsOrder) {
    std::string windows = GetWindowsDir();
    std::string dir = ScratchDir("plan");
    ASSERT_TRUE(WriteFileBytes(dir + "setup.exe", "x"));
    struct Case {
        const char* type;
        const char* path;
        const char* exe;
        ComponentVerdict verdict;
    };
    const Case cases[] = {
        // The installer is looked for first: absent means dropped, whatever
        // the type or the presence.
        {"regread", "SOFTWARE", "absent.exe", VERDICT_NO_INSTALLER},
        {"bogus", "", "absent.exe", VERDICT_NO_INSTALLER},
        {"bogus", "", "setup.exe", VERDICT_UNKNOWN_TYPE},
        {"regread", "SOFTWARE", "setup.exe", VERDICT_INSTALLED},
        {"filefind", "system32\\no_such.dll", "setup.exe", VERDICT_MISSING},
        // An empty exe names the folder itself, which exists.
        {"filefind", "system32\\no_such.dll", "", VERDICT_MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.exe);
        ComponentEntry entry;
        entry.type = c.type;
        entry.path = c.path;
        entry.exe = c.exe;
        entry.parameter = "/q";
        // The game folder as the road passes it: no trailing backslash.
        const std::string game = dir.substr(0, dir.size() - 1);
        // dir ends in a backslash, so game drops it; the setup.exe written there makes the
        // installer present in the later cases.
        ComponentPlan plan = PlanComponent(entry, game, windows);
        EXPECT_EQ(c.verdict, plan.verdict);
        // Only a missing component carries a command, identical to the one BuildInstallerCommand
        // builds; every other verdict leaves it empty.
        if (c.verdict == VERDICT_MISSING) {
            EXPECT_EQ(BuildInstallerCommand(entry, game, windows).commandLine, plan.command.commandLine);
        } else {
            EXPECT_TRUE(plan.command.commandLine.empty());
        }
    }
}

// Each call returns the counter and advances it, wrapping from 200 back to 0, so 201 calls return
// 0 through 200 and leave the counter at 0.
TEST(InstallStep, PulseRunsFrom0To200AndWraps) {
    int counter = 0;
    for (int expected = 0; expected <= 200; ++expected)
        ASSERT_EQ(expected, NextPulse(counter));
    EXPECT_EQ(0, counter);
    EXPECT_EQ(0, NextPulse(counter));
    EXPECT_EQ(1, NextPulse(counter));
}

}  // namespace

// Each exit code maps to one of four fixed texts; two codes mean a restart is needed, two mean
// cancelled, and the other failing codes here read as failed.
TEST(InstallStep, WhatAnInstallersExitCodeSays) {
    const struct {
        DWORD code;
        const char* outcome;
    } cases[] = {
        {0, "installed"},         {3010, "installed, restart needed"},
        {1641, "installed, restart needed"}, {1602, "cancelled"},
        {1223, "cancelled"},      {1603, "failed"},
        {1, "failed"},            {0xC0000005, "failed"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.outcome, InstallerOutcome(c.code)) << c.code;
}
