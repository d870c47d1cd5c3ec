#include "deploy/FileActions.h"

#include <windows.h>

#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

namespace {

bool IsShortcut(const std::string& scriptPath) {
    return scriptPath.find(".lnk") != std::string::npos;
}

int CollectUnlessShortcut(const std::string& workDir, const std::string& scriptPath) {
    if (!IsShortcut(scriptPath))
        CollectFile(workDir, scriptPath);
    return 0;
}

void DeleteExpanded(const std::string& scriptPath) {
    // An empty expansion means the macro's folder is unknown: nothing to act on.
    std::string path = ExpandPathMacros(scriptPath);
    if (!path.empty())
        DeleteFileA(path.c_str());
}

}  // namespace

bool IsBelowWorkDir(const std::string& workDir, const std::string& scriptPath) {
    std::string prefix = workDir;
    AddTrailingBackslash(prefix);
    return scriptPath.compare(0, prefix.size(), prefix) == 0;
}

void CreateFileFolder(const std::string& filePath) {
    std::string dir = GetFileDir(filePath);
    if (dir != filePath)
        CreateDirectories(dir);
}

int InstallFile(const std::string& workDir, const std::string& scriptPath) {
    CFileAction action;
    action.path = scriptPath;
    ActionResolution resolved;
    ResolveAction(action, workDir, RESOLVE_INSTALL, nullptr, resolved);
    DWORD error = 0;
    const int status = ApplyAction(action, resolved, error);
    return status == APPLY_DONE || (status == APPLY_NOTHING && !resolved.unresolved) ? 1 : 0;
}

int CollectFile(const std::string& workDir, const std::string& scriptPath) {
    if (IsBelowWorkDir(workDir, scriptPath))
        return 1;
    const std::string packageCopy = GetPackagePath(workDir, scriptPath);
    const std::string systemFile = ExpandPathMacros(scriptPath);
    if (systemFile.empty())
        return 0;
    const DWORD attributes = GetFileAttributesA(systemFile.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    CreateFileFolder(packageCopy);
    return CopyFileA(systemFile.c_str(), packageCopy.c_str(), FALSE) ? 1 : 0;
}

int CFileAction::Collect(const std::string& workDir) {
    return CollectUnlessShortcut(workDir, path);
}
int CFileAction::Install(const std::string& workDir) {
    InstallAction(*this, workDir);
    return 0;
}
int CFileAction::Uninstall(const std::string&) {
    DeleteExpanded(path);
    return 0;
}

int CFileExAction::Collect(const std::string& workDir) {
    return CollectUnlessShortcut(workDir, path);
}
int CFileExAction::Install(const std::string& workDir) {
    InstallAction(*this, workDir);
    return 0;
}
int CFileExAction::Uninstall(const std::string&) {
    DeleteExpanded(path);
    return 0;
}

int CFileExRawAction::Uninstall(const std::string&) {
    DeleteFileA(path.c_str());
    return 0;
}

int CDirectoryAction::Install(const std::string& workDir) {
    InstallAction(*this, workDir);
    return 0;
}
int CDirectoryAction::Uninstall(const std::string&) {
    // Takes the directory away only when it is empty; a file deletion would
    // never remove a directory.
    std::string dir = ExpandPathMacros(path);
    if (!dir.empty())
        RemoveDirectoryA(dir.c_str());
    return 0;
}
