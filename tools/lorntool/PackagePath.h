// Where a path the launcher joins to its own folder lands in a game folder,
// and where a record's package copy lies: one answer for check, build and
// dump. Paths are GBK as the launcher holds them; Windows rules decide what
// is one place (separators, ".", "..", case, trailing dots and blanks).
#pragma once

#include <set>
#include <string>

#include "deploy/PackageLayout.h"

extern const char PACKAGE_LAUNCHER_NAME[];  // "launcher.exe"

enum PlaceKind {
    PLACE_INSIDE = 1,        // a file of the game folder; for a copy, one inside the mirror
    PLACE_NO_NAME = 2,       // no file name on Windows; reason says why
    PLACE_ABSOLUTE = 3,      // names a drive or a share
    PLACE_OUTSIDE = 4,       // climbs out of the game folder; for a copy, out of the mirror
    PLACE_PACKAGE_FILE = 5,  // a copy that would be the script or the manifest
};

struct GamePlace {
    int kind = 0;
    // Two places are one file exactly when their keys are equal: the parts
    // below the game folder, lower case, joined by '\' (also for places
    // outside the mirror).
    std::string key;
    std::string shown;   // the parts as written, joined by '\' (GBK)
    std::string path;    // PLACE_INSIDE: this system's path, existing parts as spelt on disk
    std::string reason;  // PLACE_NO_NAME: which part and why
};

// gbkPath below the game folder dir (a folder of this system), as the
// launcher joins it to its folder. Returns out.kind.
int PlaceInGame(const std::string& dir, const std::string& gbkPath, GamePlace& out);

// The package copy of a File, FileEx or FileExRaw record's path: the mirror
// folder, then the path with every ":\" made one '\' (as the launcher forms
// it). Returns out.kind.
int PlaceOfCopy(const std::string& dir, const std::string& scriptPath, GamePlace& out);

// Why a place is not PLACE_INSIDE, for messages: "lies outside
// System32File_2 (lornRun.ini)".
std::string DescribePlace(const GamePlace& place, bool copy);

// What stands at a place now.
enum PresentKind {
    PRESENT_NONE = 1,
    PRESENT_FILE = 2,    // a regular file inside the folder
    PRESENT_OTHER = 3,   // a folder, FIFO or device
    PRESENT_LEAVES = 4,  // a link leading out of the game folder: never followed
};
int PresentAt(const std::string& dir, const GamePlace& place);

// A game folder as a check looks at it: what is there now, and the places a
// build is about to write (their keys).
struct PackageLookup {
    std::string dir;
    std::set<std::string> planned;
};
