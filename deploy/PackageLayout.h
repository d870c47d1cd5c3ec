// The package's layout in the game folder: what the launcher reads and
// lorntool writes, named once for both. No Win32 here: lorntool's native
// build shares it.
#pragma once

#include <string>

// Beside the launcher.
extern const char PACKAGE_LIST_NAME[];   // "lornRun.ini", the component list
extern const char PACKAGE_START_NAME[];  // "Start.ini", the game's start
// The package folder, the deployment script in it, and the script's path
// relative to the game folder.
extern const char PACKAGE_FOLDER[];       // "System32File_2"
extern const char PACKAGE_SCRIPT_NAME[];  // "reg.lorn"
extern const char PACKAGE_SCRIPT_PATH[];  // "System32File_2\reg.lorn"

// The mirror rule: where a file record's copy lies below the package
// folder, for the record's path as written (macros not expanded): the path
// with every ":\" made a single backslash, so a drive letter becomes a
// folder name and a macro stays a folder of its own. Byte by byte, which
// is exact in UTF-8 and in GBK alike: ':' is never part of a double-byte
// character.
std::string MirrorOfScriptPath(const std::string& scriptPath);
