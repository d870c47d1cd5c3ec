// Decisions of the prerequisite step, kept apart from the dialog so that
// they can be tested on their own: which presence test a component uses,
// which kind of installer it has, and the command line that starts it.
// Texts are UTF-8.
#pragma once

#include <windows.h>

#include <string>

#include "config/ComponentConfig.h"
#include "deploy/ActionResolution.h"

enum PresenceTest {
    PRESENCE_NONE = 0,      // unknown or empty type: the component is skipped
    PRESENCE_REGREAD = 1,   // a key below HKEY_LOCAL_MACHINE
    PRESENCE_FILEFIND = 2,  // a file below the Windows folder, else as given
};

const char* PresenceTestToString(int test);

// The test named by a component's type, compared without regard to case.
PresenceTest PresenceTestOf(const std::string& type);

// True when the installer's extension (the whole name when it has no dot)
// is "msi" without regard to case.
bool IsMsiInstaller(const std::string& exe);

// True when the component counts as installed by the given test.
// PRESENCE_NONE is never installed.
bool IsComponentInstalled(PresenceTest test, const std::string& path,
                          const std::string& windowsDir);

struct InstallerCommand {
    std::string commandLine;
    std::string workDir;
};

// Command line and working directory for a component's installer.
// gameDir is the game folder without a trailing backslash, windowsDir in
// directory form. An installer program starts in the game folder.
InstallerCommand BuildInstallerCommand(const ComponentEntry& entry, const std::string& gameDir,
                                       const std::string& windowsDir);
// The same for the installer at installerPath (a checked copy of the game
// folder's), an installer program starting in startDir.
InstallerCommand InstallerCommandAt(const ComponentEntry& entry, const std::string& installerPath,
                                    const std::string& startDir, const std::string& windowsDir);

// What one step does with a component.
enum ComponentVerdict {
    VERDICT_NO_INSTALLER = 1,  // its installer is not on disk: dropped silently
    VERDICT_UNKNOWN_TYPE = 2,  // no presence test for its type: dropped silently
    VERDICT_INSTALLED = 3,     // reported installed
    VERDICT_MISSING = 4,       // reported missing; its installer is started
};

const char* ComponentVerdictToString(int verdict);

struct ComponentPlan {
    ComponentVerdict verdict = VERDICT_NO_INSTALLER;
    InstallerCommand command;  // set for VERDICT_MISSING
};

// Examines a component as the launch step does, without starting anything.
// gameDir and windowsDir as for BuildInstallerCommand.
ComponentPlan PlanComponent(const ComponentEntry& entry, const std::string& gameDir,
                            const std::string& windowsDir);

// A component's decision as a plan and a launch log give it, below the
// heading "component <number>: <ComponentTitle>": its section, test,
// verdict, and the installer's command line and directory or why it is
// skipped.
std::string ComponentTitle(const std::string& key, const ComponentEntry& entry);
void DescribeComponent(const ComponentEntry& entry, const ComponentPlan& plan, FactList& facts);

// The component list's line when it is missing.
Fact MissingListFact(const std::string& listPath);

// The game's start: its path (exists or missing) and its parameters. When
// the start file (Start.ini in the current directory) is missing, no game is
// named and the shell is given the game folder itself: the facts say so and
// where the file was looked for, and the result is false.
bool DescribeGame(const std::string& startFile, const std::string& gamePath,
                  const std::string& parameters, FactList& facts);

// Starts the installer shown normally; returns the process handle (the
// caller closes it) or null, with the last error, when it could not be
// started. A working folder of MAX_PATH characters or more, or a command
// line longer than a process's, is refused before the call
// (ERROR_FILENAME_EXCED_RANGE).
HANDLE StartInstaller(const InstallerCommand& command);

// What an installer's exit code says, in the launch log's words: 0
// "installed"; 3010 and 1641 "installed, restart needed"; 1602 and 1223
// (the player said no) "cancelled"; anything else "failed".
const char* InstallerOutcome(DWORD exitCode);

// The progress pulse: returns the position to show and advances the counter,
// which wraps from 200 back to 0.
int NextPulse(int& counter);
