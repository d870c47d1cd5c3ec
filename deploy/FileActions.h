// The file-system effects of the file, shortcut and directory records, on
// UTF-8 paths of any length. Deciding what a record does (its paths with
// macros expanded) is ActionResolution's; these only act.
//
// A script path names the destination, usually behind a folder macro; the
// file to install lies at its mirror in the package folder (GetPackagePath).
#pragma once

#include <windows.h>

#include <string>

// True when path, as written, lies below workDir. The separator is part of
// the prefix, so a sibling folder such as workDir + "2" is not below.
bool IsBelowWorkDir(const std::string& workDir, const std::string& path);

// Creates the folder of a file path with every missing parent. A bare name
// has no folder to create.
void CreateFileFolder(const std::string& filePath);

// Copies source over target, replacing a file there. False with the
// system's error as the last error.
bool CopyFileOver(const std::string& source, const std::string& target);

// True when both files exist and hold the same bytes: a copy of source over
// target would change nothing. Reads only.
bool SameFileContents(const std::string& source, const std::string& target);

// Creates one directory (not its parents). False with the system's error
// (ERROR_ALREADY_EXISTS for one that is there).
bool MakeDirectory(const std::string& path);

// Deletes a file; takes a directory away only when it is empty.
bool DeleteFileAt(const std::string& path);
bool RemoveEmptyDirectory(const std::string& path);

// Copies the system file at the expanded path into the package, creating
// the package copy's folders first. 1 when the path lies below workDir
// (nothing to do), 0 when the system file is absent or a directory, else
// whether the copy succeeded.
int CollectFile(const std::string& workDir, const std::string& path);
