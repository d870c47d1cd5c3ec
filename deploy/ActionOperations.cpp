// The operations of the record classes. Install resolves what the record
// does and applies it (ActionResolution); Collect and Uninstall act on the
// record's texts directly. The launcher's /uninstall does not run these:
// it undoes what its ledger says it changed (launch/Uninstall.h), which a
// record cannot tell. Either way the effects are the ones of the action
// files below.
#include "base/Gbk.h"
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

namespace {

int UninstallRegValue(const CRegValueAction& r) {
    // The previous data as stored, without expansion; the registry keeps
    // the wide text types as UTF-16.
    std::string data(reinterpret_cast<const char*>(r.oldData.data ? r.oldData.data : nullptr),
                     r.oldData.data ? r.oldData.length : 0);
    if (IsWideTextType(r.oldType)) {
        const std::wstring wide = Wide(Utf8FromGbk(data));
        data.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    return WriteRegValue(RootKeyFromRecord(r.rootKey), ScriptTextUtf8(r.keyPath),
                         ScriptTextUtf8(r.valueName), 0, r.oldType,
                         reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size())) == ERROR_SUCCESS
               ? 1
               : 0;
}

int UninstallDirectory(const CDirectoryAction& r) {
    // Takes the directory away only when it is empty; a file deletion would
    // never remove a directory.
    const std::string dir = ExpandPathMacros(ScriptTextUtf8(r.path));
    if (!dir.empty())
        RemoveEmptyDirectory(dir);
    return 0;
}

int UninstallRegsvr(const CRegsvrCommandAction& r, const std::string& workDir) {
    const std::string programText = ScriptTextUtf8(r.program);
    const std::string parametersText = ScriptTextUtf8(r.parameters);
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

int UninstallDll(const CDllRegisterAction& r, const std::string& workDir) {
    // Its DllUnregisterServer, in process under the guard its registration
    // runs under.
    const std::string path = ExpandActionText(ScriptTextUtf8(r.dllPath), workDir);
    if (path.empty())
        return 0;
    DWORD error = 0;
    return UnregisterLibrary(path, error) == APPLY_DONE ? 1 : 0;
}

}  // namespace

int CDeployAction::Install(const std::string& workDir) {
    switch (typeId) {
    case ACTION_REG_KEY:
    case ACTION_REG_VALUE:
    case ACTION_REGSVR_COMMAND:
    case ACTION_DLL_REGISTER:
        return Installed(*this, workDir);
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
    case ACTION_DIRECTORY:
    case ACTION_SERVICE:
        InstallAction(*this, workDir);
        return 0;
    default:
        return 0;
    }
}

int CDeployAction::Uninstall(const std::string& workDir) {
    switch (typeId) {
    case ACTION_REG_KEY: {
        const auto& r = static_cast<const CKeyRecord&>(*this);
        return DeleteRegKeyTree(RootKeyFromRecord(r.rootKey), ScriptTextUtf8(r.keyPath)) ? 1 : 0;
    }
    case ACTION_REG_VALUE:
        return UninstallRegValue(static_cast<const CRegValueAction&>(*this));
    case ACTION_FILE:
        DeleteExpanded(static_cast<const CFileAction&>(*this).path);
        return 0;
    case ACTION_FILE_EX:
        DeleteExpanded(static_cast<const CFileExAction&>(*this).path);
        return 0;
    case ACTION_FILE_EX_RAW:
        // Its macro expanded as for the other file records: the path as
        // written names no file where it holds one.
        DeleteExpanded(static_cast<const CFileExAction&>(*this).path);
        return 0;
    case ACTION_DIRECTORY:
        return UninstallDirectory(static_cast<const CDirectoryAction&>(*this));
    case ACTION_REGSVR_COMMAND:
        return UninstallRegsvr(static_cast<const CRegsvrCommandAction&>(*this), workDir);
    case ACTION_SERVICE:
        RemoveService(ScriptTextUtf8(static_cast<const CServiceAction&>(*this).serviceName));
        return 0;
    case ACTION_DLL_REGISTER:
        return UninstallDll(static_cast<const CDllRegisterAction&>(*this), workDir);
    default:
        return 0;
    }
}

int CDeployAction::Collect(const std::string& workDir) {
    switch (typeId) {
    case ACTION_FILE:
        return CollectUnlessShortcut(workDir, static_cast<const CFileAction&>(*this).path);
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        return CollectUnlessShortcut(workDir, static_cast<const CFileExAction&>(*this).path);
    default:
        return 0;
    }
}
