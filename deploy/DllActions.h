// The effects of the COM registration records, on UTF-8 texts: a regsvr32
// command run through the shell (type 10), or a DLL's own registration
// export called in process (type 12). Started programs are not waited for.
#pragma once

#include <windows.h>

#include <string>

#include "base/ShellStart.h"

// The registration program to run for a program text: a bare "regsvr32"
// (or "regsvr32.exe") becomes the one in the system directory, so that a
// file of that name beside the game or in the current directory is never
// run in its place. Any other text comes back unchanged.
std::string ResolveRegsvrProgram(const std::string& program);

// The unregistration parameters for registration parameters: "/u" goes
// before every silent switch "/s"; without one, "/u" leads the parameters.
// Parameters that already unregister come back unchanged.
std::string UnregisterParameters(const std::string& parameters);

// How a type 10 record's expanded texts become the program and parameters
// the shell gets: the program text itself when it is longer than 4 bytes,
// else the parameters split at their first space. False when nothing is to
// run (a program of exactly 4 bytes, or no program part).
bool SplitRegsvrCommand(const std::string& program, const std::string& parameters,
                        std::string& runProgram, std::string& runParameters);

// Loads the DLL at path (absolute) and calls its DllRegisterServer under the
// fault guard (FaultGuard.h): an ApplyStatus, with error the load's Win32
// error, the failing HRESULT or the code of the exception that ended the
// export. After an exception the DLL stays loaded.
int RegisterLibrary(const std::string& path, DWORD& error);
// The same with its DllUnregisterServer.
int UnregisterLibrary(const std::string& path, DWORD& error);
