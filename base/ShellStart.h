// Starting a program through the shell.
#pragma once

#include <windows.h>

#include <string>

// Starts program (UTF-8) with parameters through the shell's "open" verb,
// shown as show, with no working directory (the program inherits ours),
// and does not wait. False with error the system's error or the shell's
// code (up to 32). A program of MAX_PATH characters or more is refused
// before the call with ERROR_FILENAME_EXCED_RANGE: the shell cannot take it.
bool RunThroughShell(const std::string& program, const std::string& parameters, int show,
                     DWORD& error);
