/*
 * Writes the launch log, one Info line per decision through LogMessage, and only once
 * StartLaunchLog has turned on the file-wide switch: every Log function returns at once while it
 * is off. Component, game and rights lines are built from facts that InstallStep and the work
 * decision supply, joined by FactsLine into "heading; label: text". A private DeployObserver turns
 * each deployment record into one line, and LaunchLogObserver hands it out only while the log is
 * on. The tick kept at the start is the base of the total written after the game's start.
 */
#include "launch/LaunchLog.h"

#include "launch/CommandLine.h"
#include "launch/InstallStep.h"
#include "base/ByteString.h"
#include "base/WinText.h"
#include "config/ComponentConfig.h"
#include "deploy/DeployAction.h"
#include "fs/PathUtil.h"
#include "log/Log.h"

namespace {

// Set once and never cleared here, so a second StartLaunchLog neither repeats the first line nor
// moves the start tick.
bool g_on = false;
DWORD g_startTick = 0;

void Write(const std::string& line) {
    LogMessage(LOG_INFO, "%s", line.c_str());
}

class DeployLog : public DeployObserver {
public:
    void OnScript(const std::string& path, int state, size_t records) override {
        LogScriptState(path, state, records);
    }
    // error carries a system error for APPLY_FAILED and an exit code for APPLY_EXITED; any other
    // status adds nothing after its name.
    void OnAction(int record, const CDeployAction& action, const ActionResolution& resolved,
                  int status, DWORD error) override {
        std::string line = FactsLine(
            Format("action %d: %s", record, ActionTypeToString(action.typeId)), resolved.facts);
        line += "; result: ";
        line += ApplyStatusToString(status);
        if (status == APPLY_FAILED)
            line += " (" + ErrorText(error) + ")";
        else if (status == APPLY_EXITED)
            line += Format(" (exit code %lu)", static_cast<unsigned long>(error));
        Write(line);
    }
};

// Holds no state of its own, so one instance serves every deployment that asks for the observer.
DeployLog g_deployLog;

}  // namespace

bool HasLogSwitch(const char* commandLine) {
    return HasSwitch(commandLine, "/log");
}

std::string FactsLine(const std::string& heading, const FactList& facts) {
    std::string line = heading;
    for (const Fact& fact : facts) {
        // The separator is left out only while the line is still empty, so an empty heading gives
        // "label: text; label: text" with no leading "; ".
        if (!line.empty())
            line += "; ";
        line += fact.label;
        line += ": ";
        line += fact.text;
    }
    return line;
}

std::string ErrorText(DWORD error) {
    // Large codes read better in hex: 70000 gives "error 0x00011170", while 2 gives "error 2".
    std::string text = Format(error > 0xFFFF ? "error 0x%08lX" : "error %lu",
                              static_cast<unsigned long>(error));
    wchar_t buffer[512] = {};
    // With no message for the code, n is 0 and the number stands alone.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, buffer, 512, nullptr);
    // System messages end in a line break, sometimes after a space; trimming them keeps the log
    // line whole.
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' '))
        --n;
    if (n > 0)
        text += ": " + Utf8(buffer, n);
    return text;
}

void StartLaunchLog(bool on, DWORD startTick, const std::string& gameDir) {
    if (!on || g_on)
        return;
    g_on = true;
    g_startTick = startTick;
    Write("launch: " + Utf8(GetCommandLineW()) + "; folder: " + gameDir + "\\");
}

bool LaunchLogOn() {
    return g_on;
}

void LogListMissing(const std::string& listPath) {
    if (!g_on)
        return;
    const Fact fact = MissingListFact(listPath);
    Write(std::string(fact.label) + ": " + fact.text);
}

void LogComponent(int number, const std::string& key, const ComponentEntry& entry,
                  const ComponentPlan& plan) {
    if (!g_on)
        return;
    FactList facts;
    DescribeComponent(entry, plan, facts);
    Write(FactsLine(Format("component %d: ", number) + ComponentTitle(key, entry), facts));
}

void LogInstallerNotStarted(int number, DWORD error) {
    if (g_on)
        Write(Format("component %d: installer not started (%s)", number, ErrorText(error).c_str()));
}

void LogInstallerEnded(int number, HANDLE process, DWORD startTick) {
    if (!g_on)
        return;
    DWORD exitCode = 0;
    // When the exit code cannot be read, the line says so and gives no result.
    const bool known = GetExitCodeProcess(process, &exitCode) != FALSE;
    // Unsigned subtraction stays right across GetTickCount's wrap, as long as less than about 49.7
    // days has passed.
    const unsigned long ms = GetTickCount() - startTick;
    if (known)
        Write(Format("component %d: installer ended; exit code: %lu; duration: %lu ms; result: %s",
                     number, static_cast<unsigned long>(exitCode), ms, InstallerOutcome(exitCode)));
    else
        Write(Format("component %d: installer ended; exit code: unknown; duration: %lu ms", number,
                     ms));
}

void LogGameStart(const std::string& gamePath, const std::string& parameters, DWORD error) {
    if (!g_on)
        return;
    FactList facts;
    // False when the start file is missing, so a successful shell call then opened the game folder
    // rather than a game.
    const bool named =
        DescribeGame(ComponentConfig::StartFilePath(), gamePath, parameters, facts);
    AddFact(facts, "directory", GetCurrentDir());
    if (error == 0)
        AddFact(facts, "result", named ? "started" : "folder opened");
    else
        AddFact(facts, "result", "not started (" + ErrorText(error) + ")");
    // An empty heading makes the line begin with the game's first fact.
    Write(FactsLine(std::string(), facts));
    Write(Format("total: %lu ms", static_cast<unsigned long>(GetTickCount() - g_startTick)));
}

void LogLine(const std::string& line) {
    if (g_on)
        Write(line);
}

void LogPackage(const std::string& how) {
    if (g_on)
        Write("package: " + how);
}

void LogRefused(const std::string& heading, const std::string& why) {
    if (g_on)
        Write(heading + ": " + why);
}

void LogScriptState(const std::string& path, int state, size_t records) {
    if (!g_on)
        return;
    const Fact fact = ScriptFact(path, state, records);
    Write(std::string(fact.label) + ": " + fact.text);
}

void LogRights(const WorkDecision* decision, const std::string& rights, const std::string& game) {
    if (!g_on)
        return;
    FactList facts;
    std::string heading = "rights: ";
    // An elevated process made no decision: the heading says so, and only the asked and game facts
    // follow.
    if (!decision) {
        heading += "work not decided";
    } else {
        heading += decision->Any() ? "work" : "no work";
        if (!decision->component.empty())
            AddFact(facts, "component", decision->component);
        if (!decision->change.empty())
            AddFact(facts, "change", decision->change);
        if (!decision->registration.empty())
            AddFact(facts, "registration", decision->registration);
        if (!decision->refused.empty())
            AddFact(facts, "not asked for", decision->refused);
        if (!decision->userChange.empty())
            AddFact(facts, "for the player's own process", decision->userChange);
        if (!decision->failedBefore.empty())
            AddFact(facts, "registration failed before",
                    decision->failedBefore + ", tried again when the script or the library changes, or on /repair");
        if (!decision->fileFailedBefore.empty())
            AddFact(facts, "file failed before",
                    decision->fileFailedBefore +
                        ", tried again when the script or the package file changes, or on /repair");
    }
    AddFact(facts, "asked", rights);
    AddFact(facts, "game", game);
    Write(FactsLine(heading, facts));
}

DeployObserver* LaunchLogObserver() {
    // While the log is off, the deployment gets no observer and so writes no record lines.
    return g_on ? &g_deployLog : nullptr;
}
