// A game folder's launcher files as one package: the component list
// lornRun.ini, the game start file Start.ini and the deployment script
// System32File_2\reg.lorn with its package copies. Read from a folder,
// checked as the launcher would use them, and written by a build.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/lorntool/Check.h"

extern const char PACKAGE_LIST_NAME[];    // "lornRun.ini"
extern const char PACKAGE_START_NAME[];   // "Start.ini"
extern const char PACKAGE_SCRIPT_PATH[];  // "System32File_2\reg.lorn"
extern const char PACKAGE_MIRROR[];       // "System32File_2"

// A package copy a build places: the record's path (GBK, as the script
// holds it) and the file of this system it is copied from.
struct PackageCopy {
    std::string scriptPath;
    std::string source;
    int record = 0;
};

struct PackageFiles {
    std::string dir;  // the game folder, a path of this system
    bool hasList = false;
    std::string list;  // lornRun.ini, GBK
    bool hasStart = false;
    std::string start;  // Start.ini, GBK
    bool hasScript = false;
    std::string script;                // reg.lorn
    std::vector<PackageCopy> copies;   // written by the build, not yet there
};

// Where findings lie: "file:line" of the folder's files, or of the project
// file a build comes from. Line 0 stands for the file as a whole, record -1
// for the script as a whole.
struct PackagePlaces {
    std::function<std::string(int line)> list;
    std::function<std::string(int line)> start;
    std::function<std::string(int record)> script;
};

struct PackageFinding {
    FindingLevel level = FINDING_NOTE;
    std::string place;
    std::string message;  // UTF-8
};

// Reads the three files of a folder; those missing stay unset. False when
// dir is no folder.
bool ReadPackage(const std::string& dir, PackageFiles& files);

// The places of a folder's own files.
PackagePlaces FolderPlaces(const std::string& dir);

// Everything the launcher would skip, cut or fail at in the package.
// Returns CHECK_CLEAN, CHECK_WARNINGS or CHECK_INVALID.
int CheckPackage(const PackageFiles& files, const PackagePlaces& places,
                 std::vector<PackageFinding>& findings);

// "place: warning: message".
std::string FormatPackageFinding(const PackageFinding& finding);

// The package copy's path below the game folder as the launcher forms it:
// "System32File_2\" and the record's path with every ":\" made one '\'.
std::string PackageCopyPath(const std::string& scriptPath);

// Writes the package into files.dir: the three files and every copy. On
// failure error names what could not be read or written.
bool WritePackage(const PackageFiles& files, std::string& error);
