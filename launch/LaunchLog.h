// The launch log a support request asks for: "/log" on the command line or
// [Option] Log=1 in lornRun.ini. While it is off nothing here calls the
// logger, so an ordinary launch creates no logger, no thread and no file.
// While it is on, each decision of the launch is one Info line in the
// launcher's own daily log file, in the words of lorntool's plan. Writing
// only queues the line for the logger's worker; a failure is silent. Texts
// are UTF-8; the log file keeps them as GBK.
#pragma once

#include <windows.h>

#include <string>

#include "launch/InstallStep.h"
#include "launch/WorkDecision.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployEngine.h"

// True when one blank-separated argument after the program's name is
// "/log", without regard to case. The program's name may be quoted.
bool HasLogSwitch(const char* commandLine);

// "heading; label: text; label: text"; without the heading when it is empty.
std::string FactsLine(const std::string& heading, const FactList& facts);

// "error 2: The system cannot find the file specified." from the system's
// message table; the number alone (in hex above 0xFFFF) when it has none.
std::string ErrorText(DWORD error);

// Turns the log on for the rest of the process when on is true, and writes
// the launch's first line; does nothing otherwise. The launch's total is
// counted from startTick (GetTickCount's), so the log can start after the
// elevated process has had the file to itself. gameDir is the game folder
// without a trailing backslash.
void StartLaunchLog(bool on, DWORD startTick, const std::string& gameDir);
bool LaunchLogOn();

// One line each, only while the log is on. number counts the components
// from 1 in the order they are examined.
void LogListMissing(const std::string& listPath);
void LogComponent(int number, const std::string& key, const ComponentEntry& entry,
                  const ComponentPlan& plan);
void LogInstallerNotStarted(int number, DWORD error);
// The installer's exit code and how long it ran since startTick.
void LogInstallerEnded(int number, HANDLE process, DWORD startTick);
// The game's start (error 0 when the shell started it, else why not),
// then the time since StartLaunchLog.
void LogGameStart(const std::string& gamePath, const std::string& parameters, DWORD error);

// Whether the package's files are verified: "package: <how>".
void LogPackage(const std::string& how);
// A file the package does not vouch for, and so is not used:
// "<heading>: <why>", why as PackageSeal words it.
void LogRefused(const std::string& heading, const std::string& why);

// The script's line without its actions, for a launch that has nothing to
// change and so applies nothing.
void LogScriptState(const std::string& path, int state, size_t records);

// The line about rights: whether there was work and its first reason of
// each kind (decision null when none was made: an elevated process), how
// asking went, and who starts the game.
void LogRights(const WorkDecision* decision, const std::string& rights, const std::string& game);

// A line of its own (an uninstall's).
void LogLine(const std::string& line);

// The observer that logs each deployment record; null while the log is off.
DeployObserver* LaunchLogObserver();
