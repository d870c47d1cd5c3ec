// Placing files, shortcuts and directories on the system, and the opposite
// copy from the system into the package (Collect).
//
// A script path names the destination, usually behind a folder macro; the
// file to install lies at its mirror in the package folder (GetPackagePath).
// Shortcuts are files ending in ".lnk": installed like any file, never
// collected. The operations of the record classes are defined with these
// functions in FileActions.cpp. Every failure is silent.
#pragma once

#include <string>

// Copies the package copy of scriptPath over the expanded destination,
// creating the destination's missing folders first. 1 when the path lies
// below workDir (nothing to do), else whether the copy succeeded.
int InstallFile(const std::string& workDir, const std::string& scriptPath);

// Copies the system file at the expanded scriptPath into the package,
// creating the package copy's folders first. 1 when the path lies below
// workDir, 0 when the system file is absent or a directory, else whether
// the copy succeeded.
int CollectFile(const std::string& workDir, const std::string& scriptPath);

// True when scriptPath, as written, lies below workDir. The separator is
// part of the prefix, so a sibling folder such as workDir + "2" is not below.
bool IsBelowWorkDir(const std::string& workDir, const std::string& scriptPath);

// Creates the folder of a file path with every missing parent. A bare name
// has no folder to create.
void CreateFileFolder(const std::string& filePath);
