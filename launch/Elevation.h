// Administrator rights only when there is work. The launcher starts with
// the player's own token; when the work needs more (WorkDecision.h) it
// starts itself again through the shell's "runas" verb with "/apply
// WINDOW", and that elevated process runs the components and the script
// and ends without starting the game. The first process waits for it, its
// window answering messages, and starts the game with the player's token.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>

// The elevated process's exit codes: the work was done (whatever single
// installer or record failed: the road goes on past those), or the player
// closed its dialog (or the first process went away) and nothing is to
// start. Any other code is a failure, and the first process does the work
// itself with the rights it has.
const DWORD APPLY_EXIT_DONE = 0;
const DWORD APPLY_EXIT_CLOSED = ERROR_CANCELLED;

// True when the process runs with an administrator's full token. The
// "/asinvoker" switch makes it answer false (Wine runs every program with
// full rights; support can see a standard user's road).
bool RunsElevated(const char* commandLine);

// True when this process was started as the elevated one: "/apply" with the
// first process's window after it (a decimal handle; null when it is not a
// number).
bool IsApplyRequest(const char* commandLine, HWND& window);

// The process that owns window, opened to be waited for, when it runs this
// same program; null otherwise. Only then is the window used, for placing
// the dialog where the first process showed its own.
HANDLE OpenFirstProcess(HWND window);

// The elevated process's current directory: the system folder, which only
// administrators can write, never the one the player's side started in
// (what the work starts without a folder of its own, such as regsvr32,
// inherits it). Empty when the system cannot say.
std::wstring WorkerDirectory();

// The search path of a process with rights: its PATH becomes the machine's
// own (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment),
// with %SystemRoot% and %windir% taken from the system, not from the
// environment. The user's part of PATH, which the player can set (and whose
// folders the player can often write), would otherwise be searched for the
// libraries that the installers, regsvr32 and the libraries this process
// registers load. False, PATH unchanged, when the machine's cannot be read.
bool UseMachineSearchPath();

// Starts this program again elevated, in WorkerDirectory, with "/apply
// WINDOW" (and "/log" when log is true, and task when given: "/repair",
// "/uninstall"); window owns the system's prompt. The new process's handle,
// or null with error set (ERROR_CANCELLED when the prompt was declined).
HANDLE StartElevatedApply(HWND window, bool log, const char* task, DWORD& error);

// ShellExecuteExW, in a file of its own so that a test fixture can stand in
// for the system's prompt, which Wine never shows.
BOOL ShellExecuteRunAs(SHELLEXECUTEINFOW* info);
