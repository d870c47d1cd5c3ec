// The project file: one UTF-8 TOML file that describes a whole package.
//
//   [[component]]        one per prerequisite, in the order they are checked
//   key = "1"            its key in [ModuleName] (default: its position)
//   name = "RuntimeA"    its section, also the key of its display name
//   display = "运行库 A"  [ChineseName]
//   type = "filefind"    then path, exe, parameter: the section's keys,
//   ...                  written in the order given here
//   source = "file"      the installer, copied to exe
//
//   [game]               Start.ini's [Option]: exe, cmd; source, copied to exe
//
//   [launcher]           source: copied to launcher.exe
//
//   [[record]]           the deployment script, as `compile` reads it;
//   source = "file"      File, FileEx and FileExRaw records may name the
//                        file placed as their package copy
//
// Every source is a file relative to the project file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/lorntool/Package.h"

struct ProjectOptions {
    bool allowOutside = false;  // sources may lie outside the project file's folder
    std::string launcher;       // launcher.exe's source, a path of this system; overrides [launcher]
};

struct ProjectBuild {
    PackageFiles files;           // dir left empty
    std::string sourceName;       // the project file as messages name it
    std::vector<int> listLines;   // project line of each line of lornRun.ini
    std::vector<int> startLines;  // the same for Start.ini
    // "line:column" of each record's fields by name, and of its table under "".
    std::vector<std::map<std::string, std::string>> recordPlaces;
};

// Reads a project file. CHECK_CLEAN, CHECK_INVALID with the place
// (file:line:column) and reason in error, or CHECK_USAGE when the project
// or a file it names cannot be read. Every source must be a regular file
// inside the project file's folder (links followed) unless
// options.allowOutside.
int LoadProject(const std::string& path, const ProjectOptions& options, ProjectBuild& build,
                std::string& error);
// The same for the text of a project file at path.
int LoadProjectText(const std::string& text, const std::string& path,
                    const ProjectOptions& options, ProjectBuild& build, std::string& error);

// Places of a build's findings: the project's lines.
PackagePlaces ProjectPlaces(const ProjectBuild& build);

// The project file of a game folder, sources named by their path relative
// to projectDir: the package copies, installers, game and launcher.exe the
// folder holds, none through a link out of it. CHECK_CLEAN, CHECK_INVALID
// when the folder's script does not load, CHECK_USAGE when dir is no folder
// or a file of it cannot be read.
int DumpProject(const std::string& dir, const std::string& projectDir, std::string& text,
                std::string& error);
