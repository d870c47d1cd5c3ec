// The project file: one UTF-8 TOML file that describes a whole package.
//
//   [[component]]        one per prerequisite, in the order they are checked
//   key = "1"            its key in [ModuleName] (default: its position)
//   name = "RuntimeA"    its section, also the key of its display name
//   display = "运行库 A"  [ChineseName]
//   type = "filefind"    then path, exe, parameter: the section's keys,
//   ...                  written in the order given here
//
//   [game]               Start.ini's [Option]: exe, cmd
//
//   [[record]]           the deployment script, as `compile` reads it;
//   source = "file"      File, FileEx and FileExRaw records may name the
//                        file placed as their package copy
#pragma once

#include <string>
#include <vector>

#include "tools/lorntool/Package.h"

struct ProjectBuild {
    PackageFiles files;           // dir left empty
    std::string sourceName;       // the project file as messages name it
    std::vector<int> listLines;   // project line of each line of lornRun.ini
    std::vector<int> startLines;  // the same for Start.ini
    std::vector<int> recordLines; // project line of each [[record]]
};

// Reads a project file. CHECK_CLEAN, CHECK_INVALID with the place
// (file:line:column) and reason in error, or CHECK_USAGE when the project
// or a file it names cannot be read.
int LoadProject(const std::string& path, ProjectBuild& build, std::string& error);

// Places of a build's findings: the project's lines.
PackagePlaces ProjectPlaces(const ProjectBuild& build);

// The project file of a game folder, package copies named by their path
// relative to projectDir. CHECK_CLEAN, CHECK_INVALID when the folder's
// script does not load, CHECK_USAGE when dir is no folder.
int DumpProject(const std::string& dir, const std::string& projectDir, std::string& text,
                std::string& error);
