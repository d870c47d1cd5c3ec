// Where the process takes its DLLs from. A game folder is often writable by
// the player, and the launcher may run elevated: no DLL is ever taken from
// the current folder, the program's folder or PATH by its bare name.
#pragma once

#include <windows.h>

#include <string>

// The process's first act: later loads by bare name search the system
// folder only (SetDefaultDllDirectories, where the system has it; else the
// current folder is at least taken out of the search). True when the
// system-folder-only search is in effect.
bool RestrictDllSearch();

// A system DLL by its bare name, from the system folder only. A side-by-side
// assembly named in the program's manifest (common controls version 6)
// still takes its place. Null with the loader's error code on failure.
HMODULE LoadSystemLibrary(const char* name);

// A system DLL from the system folder by full path.
HMODULE LoadSystemLibraryByPath(const char* name);

// A package DLL by its absolute UTF-8 path: the DLLs it depends on are
// searched in its own folder, then in the system folder. A path that is not
// absolute (X:\... or \\server\...) is refused with ERROR_BAD_PATHNAME, one
// of MAX_PATH characters or more with ERROR_FILENAME_EXCED_RANGE.
HMODULE LoadLibraryByFullPath(const std::string& path);

// X:\... or \\server\share\...; drive-relative and folder-relative paths
// are not absolute.
bool IsAbsolutePath(const std::string& path);
