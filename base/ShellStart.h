// Starting a program through the shell.
#pragma once

#include <windows.h>

#include <string>

#include "base/ByteString.h"

// Starts program (UTF-8) with parameters through the shell's "open" verb,
// shown as show, with no working directory (the program inherits ours),
// and does not wait. False with error the system's error or the shell's
// code (up to 32). A program of MAX_PATH characters or more is refused
// before the call with ERROR_FILENAME_EXCED_RANGE: the shell cannot take it.
bool RunThroughShell(const std::string& program, const std::string& parameters, int show,
                     DWORD& error);

// Waits up to timeoutMs for object (or, null, for the time alone), letting
// this thread's windows paint meanwhile (nothing else of theirs runs). True
// when object was signalled.
bool WaitPainting(HANDLE object, DWORD timeoutMs);

// Starts program as RunThroughShell does and waits for it to end, at most
// timeoutMs, letting this thread's windows paint meanwhile (nothing else of
// theirs runs). True when it ended, with exitCode its exit code; false with
// error the system's error or the shell's code, or WAIT_TIMEOUT when it is
// still running after timeoutMs (it is left to run), or ERROR_NOT_SUPPORTED
// when the shell started no process to wait for.
bool RunThroughShellAndWait(const std::string& program, const std::string& parameters, int show,
                            DWORD timeoutMs, DWORD& exitCode, DWORD& error);

// The parameters (UTF-8) to hand RunThroughShell for the program at
// programPath, from the text the game start file gives. A program that reads
// its command line in ANSI only (ReadsAnsiCommandLine of its imports) sees
// the UTF-16 line through the system's code page: it is given the text's GBK
// bytes, as a game built for GBK reads them, wherever that code page carries
// those bytes to UTF-16 and back unchanged (always under 936 and 1252).
// Anywhere else, and for every other program, the parameters go as their
// characters, and an ANSI program gets what its code page holds of them.
std::string ParametersForProgram(const std::string& programPath, const std::string& parameters);

// The decision alone, for a program that reads its command line in ANSI
// (ansiReader) or not, under the ANSI code page codePage.
std::string ShellParameters(const std::string& parameters, bool ansiReader, UINT codePage);

// True when a program with these imports (ReadProgramImports) reads its
// command line in ANSI: through GetCommandLineA or the C run-time's narrow
// arguments, and through none of their wide forms. A program that imports
// both, or neither (its start-up code may be packed), counts as not.
bool ReadsAnsiCommandLine(const StringList& imports);
