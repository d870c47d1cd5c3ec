/*
 * Decides for each listed component whether its installer must run, and starts that run.
 * PlanComponent checks that the installer is shipped, maps the entry's type to a presence test,
 * probes the registry or the file system, and builds a command only for a missing component.
 * DescribeComponent and DescribeGame turn plans and game settings into named facts. StartInstaller
 * launches a command, InstallerOutcome names its exit code, and NextPulse steps a counter that
 * wraps.
 */
#include "launch/InstallStep.h"

#include <vector>

#include "base/Handles.h"
#include "base/WinText.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

const char* PresenceTestToString(int test) {
    switch (test) {
    case PRESENCE_REGREAD: return "regread";
    case PRESENCE_FILEFIND: return "filefind";
    default: return "none";
    }
}

// Case-insensitive; any other type maps to PRESENCE_NONE.
PresenceTest PresenceTestOf(const std::string& type) {
    if (EqualsNoCaseMb(type, "regread"))
        return PRESENCE_REGREAD;
    if (EqualsNoCaseMb(type, "filefind"))
        return PRESENCE_FILEFIND;
    return PRESENCE_NONE;
}

bool IsMsiInstaller(const std::string& exe) {
    return EqualsNoCaseMb(GetFileExt(exe), "msi");
}

bool IsComponentInstalled(PresenceTest test, const std::string& path,
                          const std::string& windowsDir) {
    switch (test) {
    case PRESENCE_REGREAD: {
        RegKey key;
        // The path is a key under HKEY_LOCAL_MACHINE.
        const LONG opened = RegOpenKeyW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), key.put());
        // A key that refuses the player is there all the same: installing
        // again would change nothing, and asking for rights for it would
        // come back at every start.
        return opened == ERROR_SUCCESS || opened == ERROR_ACCESS_DENIED;
    }
    case PRESENCE_FILEFIND:
        // windowsDir is joined without a separator, so it is used with a trailing backslash:
        // "C:\Windows\" plus "system32\x.dll". The path is then also tried as given.
        return PathExists(windowsDir + path) || PathExists(path);
    default:
        return false;
    }
}

InstallerCommand BuildInstallerCommand(const ComponentEntry& entry, const std::string& gameDir,
                                       const std::string& windowsDir) {
    // Example: gameDir "D:\Game" and exe "dx.exe" give installer "D:\Game\dx.exe" started in
    // "D:\Game\".
    return InstallerCommandAt(entry, gameDir + "\\" + entry.exe, gameDir + "\\", windowsDir);
}

InstallerCommand InstallerCommandAt(const ComponentEntry& entry, const std::string& installerPath,
                                    const std::string& startDir, const std::string& windowsDir) {
    InstallerCommand command;
    // MSI packages run through msiexec /i from the system32 folder, with the entry's parameter
    // after the package. Example: "vc.msi" with "/qn" gives "C:\Windows\system32\msiexec.exe" /i
    // "D:\Game\vc.msi" /qn.
    if (IsMsiInstaller(entry.exe)) {
        command.commandLine = "\"" + windowsDir + "system32\\msiexec.exe\" /i \"" + installerPath +
                              "\" " + entry.parameter;
        command.workDir = windowsDir + "system32";
    } else {
        command.commandLine = "\"" + installerPath + "\" " + entry.parameter;
        command.workDir = startDir;
    }
    return command;
}

const char* ComponentVerdictToString(int verdict) {
    switch (verdict) {
    case VERDICT_NO_INSTALLER: return "no installer";
    case VERDICT_UNKNOWN_TYPE: return "unknown type";
    case VERDICT_INSTALLED: return "installed";
    case VERDICT_MISSING: return "missing";
    default: return "?";
    }
}

ComponentPlan PlanComponent(const ComponentEntry& entry, const std::string& gameDir,
                            const std::string& windowsDir) {
    ComponentPlan plan;
    // A component whose installer is not shipped is never reported.
    if (!PathExists(gameDir + "\\" + entry.exe)) {
        plan.verdict = VERDICT_NO_INSTALLER;
        return plan;
    }
    PresenceTest test = PresenceTestOf(entry.type);
    if (test == PRESENCE_NONE) {
        // An unknown type is never installed and gets no command.
        plan.verdict = VERDICT_UNKNOWN_TYPE;
    } else if (IsComponentInstalled(test, entry.path, windowsDir)) {
        plan.verdict = VERDICT_INSTALLED;
    } else {
        plan.verdict = VERDICT_MISSING;
        plan.command = BuildInstallerCommand(entry, gameDir, windowsDir);
    }
    return plan;
}

std::string ComponentTitle(const std::string& key, const ComponentEntry& entry) {
    return key + " (" + entry.chineseName + ")";
}

void DescribeComponent(const ComponentEntry& entry, const ComponentPlan& plan, FactList& facts) {
    AddFact(facts, "section", entry.section);
    AddFact(facts, "test", entry.type + " " + entry.path);
    // The no-installer and unknown-type verdicts are both labelled "skipped"; the reason fact
    // tells them apart.
    const bool missing = plan.verdict == VERDICT_MISSING;
    AddFact(facts, "verdict", plan.verdict == VERDICT_INSTALLED ? "installed"
                                  : missing                         ? "missing"
                                                                    : "skipped");
    if (missing) {
        AddFact(facts, "command", plan.command.commandLine);
        AddFact(facts, "directory", plan.command.workDir);
    } else if (plan.verdict == VERDICT_NO_INSTALLER) {
        AddFact(facts, "reason", entry.exe, " is not in the game folder (installer missing)");
    } else if (plan.verdict != VERDICT_INSTALLED) {
        AddFact(facts, "reason", "type '" + entry.type + "' is neither regread nor filefind");
    }
}

Fact MissingListFact(const std::string& listPath) {
    return Fact("component list", listPath + " (missing: the launcher shows its error and does nothing)");
}

bool DescribeGame(const std::string& startFile, const std::string& gamePath,
                  const std::string& parameters, FactList& facts) {
    // Whether a game is named depends only on the start file existing; the game path is then
    // checked for the label only.
    const bool named = PathExists(startFile);
    if (named) {
        AddFact(facts, "game", gamePath, PathExists(gamePath) ? " (exists)" : " (missing)");
    } else {
        AddFact(facts, "game",
                "none named: " + startFile +
                    " is missing (Start.ini is read from the current directory, which a "
                    "shortcut sets in \"Start in\")");
        AddFact(facts, "opens", gamePath, " (the game folder, through the shell)");
    }
    AddFact(facts, "game parameters", parameters);
    return named;
}

HANDLE StartInstaller(const InstallerCommand& command) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));

    // A process's current folder takes fewer than MAX_PATH characters, its
    // command line at most 32,767 with the NUL.
    std::wstring workDir;
    if (!ShortPathW(command.workDir, workDir))
        return nullptr;
    std::wstring line = Wide(command.commandLine);
    // A line of 32767 characters or more leaves no room for the NUL inside the limit.
    if (line.size() >= 32767) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> commandLine(line.begin(), line.end());
    commandLine.push_back(L'\0');
    // With no application name, the first quoted token of the line names the program, which is why
    // every command built here quotes its executable. No handles are inherited.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, workDir.c_str(), &startup, &process))
        return nullptr;
    // The thread handle is not needed; the caller owns the process handle.
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Returns the value before stepping, wrapping after 200: counter 200 returns 200 and becomes 0, so
// positions run 0 to 200.
int NextPulse(int& counter) {
    int position = counter;
    ++counter;
    if (counter > 200)
        counter = 0;
    return position;
}

// Both reboot codes count as installed; the user-exit and cancel codes count as cancelled. Every
// other code, including any nonzero code from a non-MSI installer, counts as failed.
const char* InstallerOutcome(DWORD exitCode) {
    switch (exitCode) {
    case ERROR_SUCCESS: return "installed";
    case ERROR_SUCCESS_REBOOT_REQUIRED:
    case ERROR_SUCCESS_REBOOT_INITIATED: return "installed, restart needed";
    case ERROR_INSTALL_USEREXIT:
    case ERROR_CANCELLED: return "cancelled";
    default: return "failed";
    }
}
