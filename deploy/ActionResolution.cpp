#include "deploy/ActionResolution.h"

#include <algorithm>
#include <cstring>

#include "base/Handles.h"
#include "base/Unicode.h"
#include "base/WinText.h"
#include "deploy/DeployAction.h"
#include "deploy/DllActions.h"
#include "deploy/FileActions.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryActions.h"
#include "deploy/RegistryNames.h"
#include "deploy/ScriptText.h"
#include "deploy/ServiceActions.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

namespace {

const char kRegsvr[] = "regsvr32";

void Add(ActionResolution& out, const char* label, const std::string& text,
         const char* tail = nullptr) {
    AddFact(out.facts, label, text, tail);
}

const char* ExistsTail(bool exists) {
    return exists ? " (exists)" : " (missing)";
}

bool Has(const StringList& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void Note(StringList& list, const std::string& item) {
    if (!Has(list, item))
        list.push_back(item);
}

std::string KeyId(uint32_t rootKey, std::string path) {
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return Format("%lu|", static_cast<unsigned long>(rootKey)) + LowerAscii(path);
}

std::string DirId(std::string dir) {
    RemoveTrailingBackslash(dir);
    return LowerAscii(dir);
}

bool KeyExists(uint32_t rootKey, const std::string& path) {
    RegKey key;
    return RegOpenKeyExW(RootKeyFromRecord(rootKey), Wide(path).c_str(), 0, KEY_READ,
                         key.put()) == ERROR_SUCCESS;
}

bool FileExists(const std::string& path) {
    return PathExists(path);
}

// Expands a script path's folder macro as the mode asks. On failure out is
// the reason as a plan shows it.
bool ExpandPath(const std::string& text, int mode, std::string& out, bool* notYet = nullptr) {
    switch (ExpandPathMacrosAs(text, (mode & RESOLVE_INSTALL) != 0, out)) {
    case MACRO_EXPANDED:
        return true;
    case MACRO_NOT_YET:
        out = std::string("<") + FindFirstMacro(text)->text +
              " does not exist yet: the launcher creates it>";
        if (notYet)
            *notYet = true;
        return false;
    default:
        out = "<the folder of the macro cannot be supplied: the action is skipped>";
        return false;
    }
}

// The same for the texts of registry values and registration records, with
// the work directory filled in.
bool ExpandText(const std::string& text, const std::string& workDir, int mode,
                std::string& out) {
    if (!ExpandPath(text, mode, out))
        return false;
    out = ReplaceWorkPath(out, workDir);
    return true;
}

void ResolveRegKey(const CKeyRecord& r, int mode, EarlierEffects* earlier,
                   ActionResolution& out) {
    const std::string keyPath = ScriptTextUtf8(r.keyPath);
    out.acts = true;
    out.target = keyPath;
    if (mode & (RESOLVE_FACTS | RESOLVE_CHANGES)) {
        const bool had = KeyExists(r.rootKey, keyPath) ||
                         (earlier && Has(earlier->keys, KeyId(r.rootKey, keyPath)));
        if (mode & RESOLVE_FACTS)
            Add(out, "creates key", RootKeyToString(r.rootKey) + "\\" + keyPath, ExistsTail(had));
        if (!had && (mode & RESOLVE_CHANGES))
            out.change = "the key is missing";
    }
    if (earlier) {
        for (size_t i = 0; i <= keyPath.size(); ++i) {
            if (i == keyPath.size() || keyPath[i] == '\\')
                Note(earlier->keys, KeyId(r.rootKey, keyPath.substr(0, i)));
        }
    }
}

std::string RawDataText(const CRegValueAction& r) {
    std::string hex;
    for (size_t i = 0; i < r.valueData.length; ++i)
        hex += Format(hex.empty() ? "%02x" : " %02x", r.valueData.data[i]);
    if (r.valueType == REG_DWORD && r.valueData.length == 4) {
        DWORD v = 0;
        memcpy(&v, r.valueData.data, 4);
        return Format("%lu (bytes %s)", static_cast<unsigned long>(v), hex.c_str());
    }
    return "bytes " + hex;
}

void ResolveRegValue(const CRegValueAction& r, const std::string& workDir, int mode,
                     EarlierEffects* earlier, ActionResolution& out) {
    const std::string keyPath = ScriptTextUtf8(r.keyPath);
    out.target = keyPath;
    out.source = ScriptTextUtf8(r.valueName);
    bool expanded = true;
    if (IsRawValueType(r.valueType)) {
        if (mode & RESOLVE_FACTS)
            out.data = RawDataText(r);
    } else {
        // The text up to its first NUL, with folders filled in.
        expanded = ExpandText(ValueDataUtf8(r.valueData), workDir, mode, out.data);
        out.unresolved = !expanded;
    }
    out.acts = expanded;
    if (!(mode & (RESOLVE_FACTS | RESOLVE_CHANGES)))
        return;
    const bool keyThere = KeyExists(r.rootKey, keyPath);
    const bool keyMade = earlier && Has(earlier->keys, KeyId(r.rootKey, keyPath));
    if ((mode & RESOLVE_CHANGES) && expanded) {
        // Written only under a key that is there by then.
        if (keyMade && !keyThere) {
            out.change = "the value is missing";
        } else if (keyThere) {
            const bool raw = IsRawValueType(r.valueType);
            const std::string text = raw ? std::string() : TextValueBytes(r.valueType, out.data);
            const BYTE* data = raw ? r.valueData.data : reinterpret_cast<const BYTE*>(text.data());
            const DWORD size =
                raw ? static_cast<DWORD>(r.valueData.length) : static_cast<DWORD>(text.size());
            if (!RegValueIs(RootKeyFromRecord(r.rootKey), keyPath, out.source, r.valueType, data,
                            size))
                out.change = "the value is missing or differs";
        }
    }
    if (!(mode & RESOLVE_FACTS))
        return;
    Add(out, "key", RootKeyToString(r.rootKey) + "\\" + keyPath,
        keyThere ? " (exists)" : keyMade ? " (created by an earlier action)" : " (missing)");
    Add(out, "value", out.source + " " + RegTypeToString(r.valueType));
    Add(out, "data", out.data);
    Add(out, "writes", expanded && (keyThere || keyMade) ? "yes" : "no");
}

void ResolveFile(const ScriptText& scriptPath, const std::string& workDir, int mode,
                 EarlierEffects* earlier, ActionResolution& out) {
    const std::string path = ScriptTextUtf8(scriptPath);
    if (IsBelowWorkDir(workDir, path)) {
        if (mode & RESOLVE_FACTS)
            Add(out, "file", path, " (inside the game folder: nothing is copied)");
        return;
    }
    out.source = GetPackagePath(workDir, path);
    bool notYet = false;
    out.acts = ExpandPath(path, mode, out.target, &notYet);
    out.unresolved = !out.acts;
    if ((mode & RESOLVE_CHANGES) && (out.acts || notYet) && FileExists(out.source)) {
        if (notYet || !SameFileContents(out.source, out.target))
            out.change = "the file is missing or differs from its package copy";
    }
    if (mode & RESOLVE_FACTS) {
        const bool sourceThere = FileExists(out.source);
        Add(out, "source", out.source, ExistsTail(sourceThere));
        Add(out, "destination", out.target, out.acts ? ExistsTail(FileExists(out.target)) : nullptr);
        Add(out, "copies", out.acts && sourceThere ? "yes" : "no");
    }
    if (earlier && out.acts) {
        for (std::string d = GetFileDir(out.target); !d.empty();) {
            RemoveTrailingBackslash(d);
            Note(earlier->dirs, LowerAscii(d));
            std::string parent = GetFileDir(d);
            if (parent == d || parent.empty())
                break;
            d = parent;
        }
    }
}

void ResolveDirectory(const CDirectoryAction& r, int mode, EarlierEffects* earlier,
                      ActionResolution& out) {
    bool notYet = false;
    out.acts = ExpandPath(ScriptTextUtf8(r.path), mode, out.target, &notYet);
    out.unresolved = !out.acts;
    if (notYet && (mode & RESOLVE_CHANGES))
        out.change = "the directory is missing";
    if (!(mode & (RESOLVE_FACTS | RESOLVE_CHANGES)))
        return;
    const bool there = out.acts && IsDirectoryPath(out.target);
    if (mode & RESOLVE_FACTS)
        Add(out, "creates directory", out.target, out.acts ? ExistsTail(there) : nullptr);
    if (!out.acts)
        return;
    const std::string parent = GetFileDir(out.target);
    std::string parentPath = parent;
    RemoveTrailingBackslash(parentPath);
    const bool parentReady = IsDirectoryPath(parentPath) ||
                             (earlier && Has(earlier->dirs, DirId(parent)));
    if (!parentReady && parent != out.target) {
        if (mode & RESOLVE_FACTS)
            Add(out, "note", "its parent folder is missing and is not created");
        return;
    }
    if (!there && (mode & RESOLVE_CHANGES))
        out.change = "the directory is missing";
    if (earlier)
        Note(earlier->dirs, DirId(out.target));
}

void ResolveRegsvr(const CRegsvrCommandAction& r, const std::string& workDir, int mode,
                   ActionResolution& out) {
    std::string program, parameters, runProgram, runParameters;
    const bool facts = (mode & RESOLVE_FACTS) != 0;
    bool programOk = false;
    const std::string programText = ScriptTextUtf8(r.program);
    const std::string parametersText = ScriptTextUtf8(r.parameters);
    if (programText.find(kRegsvr) == std::string::npos &&
        parametersText.find(kRegsvr) == std::string::npos) {
        if (facts)
            Add(out, "runs", "nothing (no regsvr32 in program or parameters)");
    } else if (!(programOk = ExpandText(programText, workDir, mode, program)) ||
               !ExpandText(parametersText, workDir, mode, parameters)) {
        out.unresolved = true;
        if (facts)
            Add(out, "runs", "nothing (" + (programOk ? parameters : program) + ")");
    } else if (!SplitRegsvrCommand(program, parameters, runProgram, runParameters)) {
        if (facts)
            Add(out, "runs", "nothing (no program to run)");
    } else {
        out.acts = true;
        out.target = ResolveRegsvrProgram(runProgram);
        out.source = runParameters;
        if (facts) {
            Add(out, "runs", out.target);
            Add(out, "parameters", out.source);
        }
    }
}

void ResolveService(const CServiceAction& r, int mode, EarlierEffects* earlier,
                    ActionResolution& out) {
    out.acts = true;
    out.target = ScriptTextUtf8(r.serviceName);
    // The program as written: no folder is filled in.
    out.source = ScriptTextUtf8(r.binaryPath);
    out.data = ScriptTextUtf8(r.dependencies);
    if (!(mode & (RESOLVE_FACTS | RESOLVE_CHANGES)))
        return;
    const bool exists =
        ServiceExists(out.target) || (earlier && Has(earlier->services, LowerAscii(out.target)));
    if (!exists) {
        if (mode & RESOLVE_CHANGES)
            out.change = "the service is missing";
        if (earlier)
            Note(earlier->services, LowerAscii(out.target));
    }
    if (!(mode & RESOLVE_FACTS))
        return;
    Add(out, "service", out.target, exists ? " (exists: left as it is)" : " (missing: created)");
    if (exists)
        return;
    Add(out, "program", out.source);
    Add(out, "service type",
        Format("%lu, start type: %lu", static_cast<unsigned long>(r.serviceType),
               static_cast<unsigned long>(r.startType)));
    Add(out, "dependencies", out.data);
}

void ResolveDll(const CDllRegisterAction& r, const std::string& workDir, int mode,
                ActionResolution& out) {
    out.acts = ExpandText(ScriptTextUtf8(r.dllPath), workDir, mode, out.target);
    out.unresolved = !out.acts;
    if (mode & RESOLVE_FACTS) {
        Add(out, "registers library", out.target,
            out.acts ? ExistsTail(FileExists(out.target)) : nullptr);
        Add(out, "calls", "DllRegisterServer in the launcher's process");
    }
}

int Failed(DWORD code, DWORD& error) {
    error = code ? code : ERROR_GEN_FAILURE;
    return APPLY_FAILED;
}

}  // namespace

void AddFact(FactList& facts, const char* label, const std::string& text, const char* tail) {
    facts.emplace_back(label, text);
    if (tail)
        facts.back().text += tail;
}

const char* ApplyStatusToString(int status) {
    switch (status) {
    case APPLY_DONE: return "applied";
    case APPLY_NOTHING: return "skipped";
    case APPLY_FAILED: return "failed";
    case APPLY_ALREADY: return "already there";
    case APPLY_STARTED: return "started";
    default: return "?";
    }
}

std::string RootKeyToString(unsigned int rootKey) {
    const char* name = NameOfValue(ROOT_KEY_NAMES, ROOT_KEY_NAME_COUNT, rootKey);
    return name ? name : Format("0x%08lX", static_cast<unsigned long>(rootKey));
}

std::string RegTypeToString(unsigned int type) {
    const char* name = NameOfValue(VALUE_TYPE_NAMES, VALUE_TYPE_NAME_COUNT, type);
    return name ? name : Format("type %lu", static_cast<unsigned long>(type));
}

void ResolveAction(const CDeployAction& action, const std::string& workDir, int mode,
                   EarlierEffects* earlier, ActionResolution& out) {
    out = ActionResolution();
    switch (action.typeId) {
    case ACTION_REG_KEY:
        ResolveRegKey(static_cast<const CKeyRecord&>(action), mode, earlier, out);
        break;
    case ACTION_REG_VALUE:
        ResolveRegValue(static_cast<const CRegValueAction&>(action), workDir, mode, earlier, out);
        break;
    case ACTION_FILE:
        ResolveFile(static_cast<const CFileAction&>(action).path, workDir, mode, earlier, out);
        break;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        ResolveFile(static_cast<const CFileExAction&>(action).path, workDir, mode, earlier, out);
        break;
    case ACTION_DIRECTORY:
        ResolveDirectory(static_cast<const CDirectoryAction&>(action), mode, earlier, out);
        break;
    case ACTION_REGSVR_COMMAND:
        ResolveRegsvr(static_cast<const CRegsvrCommandAction&>(action), workDir, mode, out);
        break;
    case ACTION_SERVICE:
        ResolveService(static_cast<const CServiceAction&>(action), mode, earlier, out);
        break;
    case ACTION_DLL_REGISTER:
        ResolveDll(static_cast<const CDllRegisterAction&>(action), workDir, mode, out);
        break;
    default:
        // Key references and the base record name something and do nothing.
        if (mode & RESOLVE_FACTS)
            Add(out, "does", "nothing");
        break;
    }
}

int ApplyAction(const CDeployAction& action, const ActionResolution& resolved, DWORD& error) {
    error = 0;
    if (!resolved.acts)
        return APPLY_NOTHING;
    switch (action.typeId) {
    case ACTION_REG_KEY: {
        const auto& r = static_cast<const CKeyRecord&>(action);
        if (!CreateRegKeyPath(RootKeyFromRecord(r.rootKey), resolved.target))
            return Failed(GetLastError(), error);
        return APPLY_DONE;
    }
    case ACTION_REG_VALUE: {
        const auto& r = static_cast<const CRegValueAction&>(action);
        const bool raw = IsRawValueType(r.valueType);
        const std::string text = raw ? std::string() : TextValueBytes(r.valueType, resolved.data);
        const BYTE* data = raw ? r.valueData.data : reinterpret_cast<const BYTE*>(text.data());
        const DWORD size =
            raw ? static_cast<DWORD>(r.valueData.length) : static_cast<DWORD>(text.size());
        const LONG written = WriteRegValue(RootKeyFromRecord(r.rootKey), resolved.target,
                                           resolved.source, r.reservedWord, r.valueType, data, size);
        if (written != ERROR_SUCCESS)
            return Failed(static_cast<DWORD>(written), error);
        return APPLY_DONE;
    }
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        CreateFileFolder(resolved.target);
        if (!CopyFileOver(resolved.source, resolved.target))
            return Failed(GetLastError(), error);
        return APPLY_DONE;
    case ACTION_DIRECTORY:
        if (!MakeDirectory(resolved.target)) {
            const DWORD code = GetLastError();
            return code == ERROR_ALREADY_EXISTS ? APPLY_ALREADY : Failed(code, error);
        }
        return APPLY_DONE;
    case ACTION_REGSVR_COMMAND: {
        // Started through the shell and not waited for.
        DWORD code = 0;
        if (!RunThroughShell(resolved.target, resolved.source, SW_SHOW, code))
            return Failed(code, error);
        return APPLY_STARTED;
    }
    case ACTION_SERVICE: {
        const auto& r = static_cast<const CServiceAction&>(action);
        if (!InstallService(resolved.source, resolved.target, r.serviceType, r.startType,
                            resolved.data))
            return Failed(GetLastError(), error);
        return GetLastError() == ERROR_SERVICE_EXISTS ? APPLY_ALREADY : APPLY_DONE;
    }
    case ACTION_DLL_REGISTER:
        return RegisterLibrary(resolved.target, error);
    default:
        return APPLY_NOTHING;
    }
}

int InstallAction(const CDeployAction& action, const std::string& workDir) {
    ActionResolution resolved;
    ResolveAction(action, workDir, RESOLVE_INSTALL, nullptr, resolved);
    DWORD error = 0;
    return ApplyAction(action, resolved, error);
}
