// A game folder's launcher files as one package: the component list
// lornRun.ini, the game start file Start.ini and the deployment script
// System32File_2\reg.lorn with its package copies, and the installers, game
// and launcher a build copies beside them. Read from a folder, checked as
// the launcher would use them, and written by a build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/lorntool/Check.h"
#include "tools/lorntool/PackagePath.h"

// The largest files read. A 32-bit launcher cannot hold a script of 2 GiB;
// its settings reads take at most 2048 bytes a value, and no list it can
// use comes near 16 MiB.
extern const uint64_t PACKAGE_SCRIPT_MAX;
extern const uint64_t PACKAGE_SETTINGS_MAX;

enum CopyKind {
    COPY_RECORD = 1,     // a File, FileEx or FileExRaw record's package copy
    COPY_INSTALLER = 2,  // a component's installer (its exe)
    COPY_GAME = 3,       // the game (Start.ini's exe)
    COPY_LAUNCHER = 4,   // launcher.exe
    COPY_CONTENT = 5,    // another file of the game ([[content]])
};

// A file a build copies into the game folder.
struct PackageCopy {
    int kind = COPY_RECORD;
    std::string target;  // GBK: the record's path, or the path below the game folder
    std::string key;     // GamePlace::key of its place
    std::string source;  // the file of this system it is copied from
    std::string within;  // the folder the file opened as source must lie in; empty: anywhere
};

// The place of a copy in the game folder dir: PlaceOfCopy for a record's,
// PlaceInGame for the others. Returns place.kind.
int PlaceOfPackageCopy(const std::string& dir, const PackageCopy& copy, GamePlace& place);

struct PackageFiles {
    std::string dir;  // the game folder, a path of this system
    bool hasList = false;
    std::string list;  // lornRun.ini, GBK
    bool hasStart = false;
    std::string start;  // Start.ini, GBK
    bool hasScript = false;
    std::string script;               // reg.lorn
    bool hasManifest = false;
    std::string manifest;             // System32File_2\manifest.txt; a build writes its own
    std::vector<PackageCopy> copies;  // written by the build, not yet there
};

// Where findings lie: "file:line" of the folder's files, or of the project
// file a build comes from. Line 0 stands for the file as a whole, record -1
// for the script as a whole; field is a record's field ("" for the record).
struct PackagePlaces {
    std::function<std::string(int line)> list;
    std::function<std::string(int line)> start;
    std::function<std::string(int record, const std::string& field)> script;
    // Places in a project file: records are named without byte offsets, and
    // a missing Start.ini is a missing [game].
    bool project = false;
};

struct PackageFinding {
    FindingLevel level = FINDING_NOTE;
    std::string place;
    std::string message;  // UTF-8
};

// Reads the three files of a folder and its manifest; those missing stay
// unset. CHECK_USAGE,
// with error naming the file and the reason, when dir is no folder or a
// file of it is there but cannot be read (a folder, a FIFO, too large, a
// link out of dir, refused by the system).
int ReadPackage(const std::string& dir, PackageFiles& files, std::string& error);

// The places of a folder's own files.
PackagePlaces FolderPlaces(const std::string& dir);

// Everything the launcher would skip, cut or fail at in the package, and
// for a folder what its manifest and launcher.exe's stamp say of it; for a
// build, what the stamp of the launcher it places will be.
// Returns CHECK_CLEAN, CHECK_WARNINGS or CHECK_INVALID.
int CheckPackage(const PackageFiles& files, const PackagePlaces& places,
                 std::vector<PackageFinding>& findings);

// The package mirror's files and folders on disk (below the game folder's
// System32File_2) whose names GBK cannot hold: no path of the script, a
// GBK text, can name them, so the launcher never copies them. A warning
// each, at its path; a folder so named is not looked into.
void CheckMirrorNames(const std::string& dir, std::vector<PackageFinding>& findings);

// Names in one folder of the game folder, at any depth, that Windows takes
// for one file (lornRun.ini and LORNRUN.INI): an error naming both, since a
// copy of the folder on Windows holds only one of them. And a warning for
// each temporary file a build that did not finish left behind.
void CheckNameTwins(const std::string& dir, std::vector<PackageFinding>& findings);

// Files in the folder a build writes that neither it nor the project
// accounts for (a stale file of an earlier build): a note each, since the
// folder ships them as they stand.
void CheckUnaccounted(const PackageFiles& files, std::vector<PackageFinding>& findings);

// "place: warning: message".
std::string FormatPackageFinding(const PackageFinding& finding);

// What a build wrote.
struct WriteSummary {
    int files = 0;
    uint64_t bytes = 0;
    bool list = false, start = false, script = false, manifest = false;
    int copies[6] = {};  // by CopyKind
};

// Writes the package into files.dir: the three files and every copy, then
// the manifest of the files among them and already in the folder that the
// launcher uses with rights (TrustedFiles, with the digests of the bytes
// written), then launcher.exe with the manifest's digest as its stamp;
// each under a temporary name first, then all renamed into place. Nothing
// is written through a symbolic link. On failure error names the file and
// why, and the folder is as it was.
bool WritePackage(const PackageFiles& files, WriteSummary& summary, std::string& error);

// "/srv/game: wrote 7 files, 1234567 bytes: lornRun.ini, Start.ini, ..."
std::string DescribeSummary(const std::string& dir, const WriteSummary& summary);
