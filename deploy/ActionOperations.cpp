// The operations of the record classes. Install resolves what the record
// does and applies it (ActionResolution); Collect and Uninstall, which the
// launcher never runs, act on the record's texts directly. Either way the
// effects are the ones of the action files below.
#include "base/WinText.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"
#include "deploy/DllActions.h"
#include "deploy/FileActions.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryActions.h"
#include "deploy/ScriptText.h"
#include "deploy/ServiceActions.h"

namespace {

const char kRegsvr[] = "regsvr32";
const char kUnregisterSilent[] = "/u /s";

int Installed(const CDeployAction& action, const std::string& workDir) {
    return ApplyActed(InstallAction(action, workDir)) ? 1 : 0;
}

int CollectUnlessShortcut(const std::string& workDir, const ScriptText& scriptPath) {
    const std::string path = ScriptTextUtf8(scriptPath);
    if (path.find(".lnk") == std::string::npos)
        CollectFile(workDir, path);
    return 0;
}

void DeleteExpanded(const ScriptText& scriptPath) {
    // An empty expansion means the macro's folder is unknown: nothing to act on.
    const std::string path = ExpandPathMacros(ScriptTextUtf8(scriptPath));
    if (!path.empty())
        DeleteFileAt(path);
}

bool Contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

}  // namespace

int CRegKeyAction::Install(const std::string& workDir) {
    return Installed(*this, workDir);
}
int CRegKeyAction::Uninstall(const std::string&) {
    return DeleteRegKeyTree(RootKeyFromRecord(rootKey), ScriptTextUtf8(keyPath)) ? 1 : 0;
}

int CRegValueAction::Install(const std::string& workDir) {
    return Installed(*this, workDir);
}
int CRegValueAction::Uninstall(const std::string&) {
    // The previous data as stored, without expansion; the registry keeps
    // the wide text types as UTF-16.
    std::string data(reinterpret_cast<const char*>(oldData.data ? oldData.data : nullptr),
                     oldData.data ? oldData.length : 0);
    if (IsWideTextType(oldType)) {
        const std::wstring wide = Wide(Utf8FromGbk(data));
        data.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    return WriteRegValue(RootKeyFromRecord(rootKey), ScriptTextUtf8(keyPath),
                         ScriptTextUtf8(valueName), 0, oldType,
                         reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size())) == ERROR_SUCCESS
               ? 1
               : 0;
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
    DeleteFileAt(ScriptTextUtf8(path));
    return 0;
}

int CDirectoryAction::Install(const std::string& workDir) {
    InstallAction(*this, workDir);
    return 0;
}
int CDirectoryAction::Uninstall(const std::string&) {
    // Takes the directory away only when it is empty; a file deletion would
    // never remove a directory.
    const std::string dir = ExpandPathMacros(ScriptTextUtf8(path));
    if (!dir.empty())
        RemoveEmptyDirectory(dir);
    return 0;
}

int CRegsvrCommandAction::Install(const std::string& workDir) {
    return Installed(*this, workDir);
}
int CRegsvrCommandAction::Uninstall(const std::string& workDir) {
    const std::string programText = ScriptTextUtf8(program);
    const std::string parametersText = ScriptTextUtf8(parameters);
    if (!Contains(programText, kRegsvr) && !Contains(parametersText, kRegsvr))
        return 0;
    const std::string p = ExpandActionText(programText, workDir);
    const std::string a = ExpandActionText(parametersText, workDir);
    // A folder that cannot be supplied leaves a text empty: nothing to run.
    if (p.empty() != programText.empty() || a.empty() != parametersText.empty())
        return 0;
    if (Contains(p, kUnregisterSilent) || Contains(a, kUnregisterSilent))
        return 0;  // already an unregistration
    std::string runProgram, runParameters;
    if (!SplitRegsvrCommand(p, a, runProgram, runParameters))
        return 0;
    DWORD error = 0;
    return RunThroughShell(ResolveRegsvrProgram(runProgram), UnregisterParameters(runParameters),
                           SW_SHOW, error)
               ? 1
               : 0;
}

int CServiceAction::Install(const std::string& workDir) {
    InstallAction(*this, workDir);
    return 0;
}
int CServiceAction::Uninstall(const std::string&) {
    RemoveService(ScriptTextUtf8(serviceName));
    return 0;
}

int CDllRegisterAction::Install(const std::string& workDir) {
    return Installed(*this, workDir);
}
int CDllRegisterAction::Uninstall(const std::string& workDir) {
    const std::string path = ExpandActionText(ScriptTextUtf8(dllPath), workDir);
    if (path.empty())
        return 0;
    DWORD error = 0;
    return RunThroughShell(ResolveRegsvrProgram(kRegsvr), " /u \"" + path + "\"", SW_HIDE, error)
               ? 1
               : 0;
}
