// lorntool's side of the package manifest (deploy/PackageManifest.h): which
// files of a package the launcher reads or runs with an administrator's
// rights, the manifest a build writes of them, and what check finds where
// the folder, its manifest and launcher.exe's stamp disagree.
#pragma once

#include <string>
#include <vector>

#include "tools/lorntool/Package.h"

// The largest launcher.exe read whole to be stamped or checked: the
// launcher is a few hundred kilobytes.
extern const uint64_t PACKAGE_LAUNCHER_MAX;

// A file the launcher reads or runs with rights.
struct TrustedFile {
    std::string path;  // as the manifest names it: GBK, below the folder, backslashes
    GamePlace place;
    std::string what;  // "component 2's installer", for messages (UTF-8)
};

// The files of files.dir that the launcher reads or runs with rights, by
// what the lists and the script given name, each once: lornRun.ini,
// Start.ini and the script, each listed component's installer, each file
// record's package copy, and each library or program a registration record
// names below %WorkPath%. Only places inside the folder, whether a file is
// there or not; a script that does not load names none. In the order the
// launcher comes to them; the time grows as the lists and script do.
std::vector<TrustedFile> TrustedFiles(const PackageFiles& files);

// The manifest of a folder, against the folder and launcher.exe, for check
// GAMEDIR: a listed file missing, of another size or other bytes, a file of
// TrustedFiles there that the manifest does not list, a manifest that is
// no manifest, or none while the launcher is stamped (errors); whether
// launcher.exe is stamped (a warning when not), with the manifest's digest
// (an error when another), and signed (a note).
void CheckManifest(const PackageFiles& files, std::vector<PackageFinding>& findings);

// The launcher a build places, read from source, at place: a stamp
// resource that is malformed is an error (the build refuses it), a
// launcher without one a warning, and a signature a warning that the
// build removes it.
void CheckLauncherToStamp(const std::string& source, const std::string& place,
                          std::vector<PackageFinding>& findings);
