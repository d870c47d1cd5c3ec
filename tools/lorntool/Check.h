// Findings about a script image: why the launcher would apply nothing, and
// records it steps over or that do nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "deploy/DeployAction.h"
#include "tools/lorntool/PackagePath.h"

// Exit codes of `lorntool check` (and the worst finding's level).
enum CheckResult {
    CHECK_CLEAN = 0,
    CHECK_WARNINGS = 1,  // the script loads, but something in it has no effect
    CHECK_INVALID = 2,   // the launcher would apply nothing
    CHECK_USAGE = 3,     // bad arguments, or a file that cannot be read or written
};

enum FindingLevel {
    FINDING_NOTE = 1,     // differs from what the encoder writes; no effect
    FINDING_WARNING = 2,
    FINDING_ERROR = 3,
};

struct Finding {
    FindingLevel level = FINDING_NOTE;
    int record = -1;  // -1: the file as a whole
    size_t offset = 0;
    std::string field;
    std::string message;  // UTF-8
};

// Checks an image. With a game folder, also reports file records whose
// package copy is missing or misplaced. Returns CHECK_CLEAN, CHECK_WARNINGS
// or CHECK_INVALID.
int CheckScript(const unsigned char* bytes, size_t size, const PackageLookup* package,
                std::vector<Finding>& findings);

// "error: record 2 at offset 41, field keyPath: ..." for one finding.
std::string FormatFinding(const Finding& finding);
// The same without the level, and without the offset unless offsets.
std::string FindingText(const Finding& finding, bool offsets);

// A file of the game folder that a registration record names through
// %WorkPath%: a DllRegister record's library, a regsvr32 command's program
// or library. path is the rest of the text below the folder (GBK, as
// written), found in field.
struct FolderFile {
    const char* field;
    std::string path;
};
// Those of action, in the order written; texts holding another macro there
// are left out.
std::vector<FolderFile> RegisteredFolderFiles(const CDeployAction& action);

// Whether a registry path begins with a root key's name, long (HKEY_...) or
// short (HKLM), which the launcher takes as a key below the root it opens.
bool StartsWithHive(const std::string& path);


// UTF-8 text with its control characters (C0, DEL, C1) written as \xNN or
// \u0085, so that no text from a file can steer a terminal or end a line
// of a report or a comment.
std::string EscapeControls(const std::string& utf8);

