// Folder macros in deployment script paths, the work-directory placeholder
// and the mirror of a script path inside the package folder.
//
// Texts are UTF-8. All functions are stateless: every call asks the system
// again, nothing is cached. Macro matching is exact (case-sensitive) and
// steps over double-byte characters when a DBCS code page is named.
#pragma once

#include "deploy/PackageLayout.h"

#include <cstddef>
#include <string>

#include "base/ByteString.h"

// The folder of a macro that is no shell folder: the Windows directory
// (GetWindowsDir). Every other macro names a CSIDL number.
const int MACRO_FOLDER_WINDOWS = -1;

struct PathMacro {
    const char* text;  // with its trailing backslash: "%Windows%\"
    int folder;        // CSIDL number, or MACRO_FOLDER_WINDOWS
};

// The macros in the order expansion tries them.
extern const PathMacro PATH_MACROS[];
extern const size_t PATH_MACRO_COUNT;

// Placeholder for the work directory (no backslash of its own).
extern const char WORK_PATH_MACRO[];  // "%WorkPath%"

// A shell folder in directory form, created when missing. Empty when the
// shell cannot supply it.
std::string GetSpecialFolder(int csidl);

// The folder a macro stands for (MACRO_FOLDER_WINDOWS or a CSIDL number), in
// directory form; empty when it cannot be supplied.
std::string GetMacroFolder(int folder);

// Expands the first macro of PATH_MACROS that occurs in text, all its
// occurrences; other macros stay as written. Folders are looked up only as
// far down the table as needed. Text without a macro comes back unchanged.
// When the folder of the macro that occurs cannot be supplied the result is
// empty, so callers never act on a path that silently became relative: an
// empty result for a non-empty text means the action must be skipped.
std::string ExpandPathMacros(const std::string& text, unsigned int cp = TextCodePage());

// How an expansion that may not create folders ended.
enum MacroExpansion {
    MACRO_EXPANDED = 1,     // out holds the text with its first macro's folder filled in
    MACRO_NOT_YET = 2,      // the macro's shell folder does not exist yet (expansion creates it)
    MACRO_UNAVAILABLE = 3,  // the machine cannot supply the folder: the action is skipped
};

// The first macro of PATH_MACROS that occurs in text, as ExpandPathMacros
// finds it; null when there is none.
const PathMacro* FindFirstMacro(const std::string& text, unsigned int cp = TextCodePage());

// ExpandPathMacros, the one way both the actions and a plan expand. With
// create it is ExpandPathMacros itself; without, a missing shell folder is
// reported as MACRO_NOT_YET and nothing is created. out is empty unless
// MACRO_EXPANDED.
int ExpandPathMacrosAs(const std::string& text, bool create, std::string& out,
                       unsigned int cp = TextCodePage());

// Replaces every "%WorkPath%" in text by workDir (the work directory without
// trailing backslash).
std::string ReplaceWorkPath(const std::string& text, const std::string& workDir,
                            unsigned int cp = TextCodePage());

// ExpandPathMacros, then ReplaceWorkPath: how registry string values and DLL
// registration texts are expanded. Empty under the same rule as
// ExpandPathMacros.
std::string ExpandActionText(const std::string& text, const std::string& workDir,
                             unsigned int cp = TextCodePage());

// Where the package keeps its copy of a script path (taken as written, not
// expanded): workDir, "\System32File_2\", then the script path's mirror
// (MirrorOfScriptPath, in either text encoding). workDir has no trailing
// backslash.
std::string GetPackagePath(const std::string& workDir, const std::string& scriptPath,
                           unsigned int cp = TextCodePage());
