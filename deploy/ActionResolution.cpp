/*
 * Turns one deployment record into an ActionResolution and, when asked, carries it out. Fill
 * always runs first: it resets the resolution, then fills in the target, source and data for the
 * record's type. Folder macros are expanded in one of two ways: to apply, a missing shell folder
 * is created; to read, nothing is created. On top of Fill, Describe adds the labelled facts for a
 * plan or launch log, and JudgeChange says whether applying would change the system. NoteEffects
 * then adds what the record would make to EarlierEffects, so later records in the same pass see it
 * as made. ApplyAction performs the system call for a resolution made to apply and returns an
 * ApplyStatus.
 */
#include "deploy/ActionResolution.h"

#include <shlobj.h>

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

// A command record whose program and parameters both lack this substring runs nothing; the match
// is case-sensitive.
const char kRegsvr[] = "regsvr32";
// How long a registration program is waited for.
const DWORD kRegsvrWaitMs = 60000;

// Shorthand that appends a labelled fact to the resolution's own fact list.
void Add(ActionResolution& out, const char* label, const std::string& text,
         const char* tail = nullptr) {
    AddFact(out.facts, label, text, tail);
}

const char* ExistsTail(bool exists) {
    return exists ? " (exists)" : " (missing)";
}

bool Listed(const StringList& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Appends only when absent, so each id appears once in the lists of EarlierEffects.
void Note(StringList& list, const std::string& item) {
    if (!Listed(list, item))
        list.push_back(item);
}

// The id form kept in EarlierEffects.keys: the root in decimal, a bar, then the path with trailing
// backslashes removed and ASCII letters lower-cased. For example, root 0x80000001 with
// "Software\Game\" gives "2147483649|software\game".
std::string KeyId(uint32_t rootKey, std::string path) {
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return Format("%lu|", static_cast<unsigned long>(rootKey)) + LowerAscii(path);
}

// The id form kept in EarlierEffects.dirs, so that ParentReady and NoteEffects compare the same
// strings.
std::string DirId(std::string dir) {
    RemoveTrailingBackslash(dir);
    return LowerAscii(dir);
}

bool KeyExists(uint32_t rootKey, const std::string& path) {
    RegKey key;
    // Any other error, such as a path that is not found, counts as missing.
    const LONG opened =
        RegOpenKeyExW(RootKeyFromRecord(rootKey), Wide(path).c_str(), 0, KEY_READ, key.put());
    // A key that refuses the caller is there all the same.
    return opened == ERROR_SUCCESS || opened == ERROR_ACCESS_DENIED;
}

bool FileExists(const std::string& path) {
    return PathExists(path);
}

// How a resolution expands folder macros.
enum Expansion {
    EXPAND_TO_APPLY = 1,  // as Install does: a missing shell folder is created
    EXPAND_TO_READ = 2,   // nothing is created; a folder not there yet is told apart
};

// Expands a script path's folder macro. On failure out is the reason as a
// plan shows it.
bool ExpandPath(const std::string& text, Expansion how, std::string& out, bool* notYet = nullptr) {
    switch (ExpandPathMacrosAs(text, how == EXPAND_TO_APPLY, out)) {
    case MACRO_EXPANDED:
        return true;
    case MACRO_NOT_YET:
        // The reason names the macro as it is written in the text.
        out = std::string("<") + FindFirstMacro(text)->text +
              " does not exist yet: the launcher creates it>";
        if (notYet)
            *notYet = true;
        return false;
    // This covers every other result of the expander.
    default:
        out = "<the folder of the macro cannot be supplied: the action is skipped>";
        return false;
    }
}

// The same for the texts of registry values and registration records, with
// the work directory filled in.
bool ExpandText(const std::string& text, const std::string& workDir, Expansion how,
                std::string& out) {
    // The work path is replaced only after the folder macro has expanded; on failure, out keeps
    // ExpandPath's reason.
    if (!ExpandPath(text, how, out))
        return false;
    out = ReplaceWorkPath(out, workDir);
    return true;
}

// Shows the data as two-digit hex bytes separated by spaces. A REG_DWORD of exactly four bytes
// also shows its number, read in the machine's byte order: bytes 2a 00 00 00 give "42 (bytes 2a 00
// 00 00)". An empty buffer gives "bytes ".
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

// The shared step: what the record acts on, its paths and texts filled in.
void FillRegKey(const CKeyRecord& r, ActionResolution& out) {
    out.acts = true;
    out.target = ScriptTextUtf8(r.keyPath);
}

void FillRegValue(const CRegValueAction& r, const std::string& workDir, Expansion how,
                  ActionResolution& out) {
    out.target = ScriptTextUtf8(r.keyPath);
    out.source = ScriptTextUtf8(r.valueName);
    bool expanded = true;
    // Raw types keep their stored bytes, and data stays empty here; Describe fills it with
    // RawDataText.
    if (!IsRawValueType(r.valueType)) {
        // The text up to its first NUL, with folders filled in.
        expanded = ExpandText(ValueDataUtf8(r.valueData), workDir, how, out.data);
        // acts is false only when a string value's expansion failed; data then holds the reason.
        out.unresolved = !expanded;
    }
    out.acts = expanded;
}

void FillFile(const ScriptText& scriptPath, const std::string& workDir, Expansion how,
              ActionResolution& out) {
    const std::string path = ScriptTextUtf8(scriptPath);
    // A path already below the work folder leaves acts false and source empty. Describe recognizes
    // that combination as the in-folder case, and ApplyAction skips the record.
    if (IsBelowWorkDir(workDir, path)) {
        out.target = path;  // nothing is copied
        return;
    }
    // The package copy is found from the path as written, before its macro is expanded.
    out.source = GetPackagePath(workDir, path);
    // In read mode, a folder that is not there yet sets notYet while acts stays false. JudgeChange
    // still counts that case as a change.
    out.acts = ExpandPath(path, how, out.target, &out.notYet);
    out.unresolved = !out.acts;
}

// Works like a file record, except that no package copy and no work path are involved.
void FillDirectory(const CDirectoryAction& r, Expansion how, ActionResolution& out) {
    out.acts = ExpandPath(ScriptTextUtf8(r.path), how, out.target, &out.notYet);
    out.unresolved = !out.acts;
}

void FillRegsvr(const CRegsvrCommandAction& r, const std::string& workDir, Expansion how,
                ActionResolution& out) {
    std::string program, parameters, runProgram, runParameters;
    bool programOk = false;
    const std::string programText = ScriptTextUtf8(r.program);
    const std::string parametersText = ScriptTextUtf8(r.parameters);
    if (programText.find(kRegsvr) == std::string::npos &&
        parametersText.find(kRegsvr) == std::string::npos) {
        out.nothing = "no regsvr32 in program or parameters";
    } else if (!(programOk = ExpandText(programText, workDir, how, program)) ||
               !ExpandText(parametersText, workDir, how, parameters)) {
        out.unresolved = true;
        out.nothing = programOk ? parameters : program;
    } else if (!SplitRegsvrCommand(program, parameters, runProgram, runParameters)) {
        out.nothing = "no program to run";
    } else {
        out.acts = true;
        out.target = ResolveRegsvrProgram(runProgram);
        out.source = runParameters;
    }
}

void FillService(const CServiceAction& r, ActionResolution& out) {
    out.acts = true;
    out.target = ScriptTextUtf8(r.serviceName);
    // The program as written: no folder is filled in.
    out.source = ScriptTextUtf8(r.binaryPath);
    out.data = ScriptTextUtf8(r.dependencies);
}

void FillDll(const CDllRegisterAction& r, const std::string& workDir, Expansion how,
             ActionResolution& out) {
    out.acts = ExpandText(ScriptTextUtf8(r.dllPath), workDir, how, out.target);
    out.unresolved = !out.acts;
}

void Fill(const CDeployAction& action, const std::string& workDir, Expansion how,
          ActionResolution& out) {
    // The reset keeps flags and facts from an earlier use of the same object from leaking into
    // this one. Every entry point relies on it.
    out = ActionResolution();
    switch (action.typeId) {
    case ACTION_REG_KEY:
        FillRegKey(static_cast<const CKeyRecord&>(action), out);
        break;
    case ACTION_REG_VALUE:
        FillRegValue(static_cast<const CRegValueAction&>(action), workDir, how, out);
        break;
    case ACTION_FILE:
        FillFile(static_cast<const CFileAction&>(action).path, workDir, how, out);
        break;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        FillFile(static_cast<const CFileExAction&>(action).path, workDir, how, out);
        break;
    case ACTION_DIRECTORY:
        FillDirectory(static_cast<const CDirectoryAction&>(action), how, out);
        break;
    case ACTION_REGSVR_COMMAND:
        FillRegsvr(static_cast<const CRegsvrCommandAction&>(action), workDir, how, out);
        break;
    case ACTION_SERVICE:
        FillService(static_cast<const CServiceAction&>(action), out);
        break;
    case ACTION_DLL_REGISTER:
        FillDll(static_cast<const CDllRegisterAction&>(action), workDir, how, out);
        break;
    default:
        break;  // key references and the base record name something and do nothing
    }
}

// What the system holds of a record's target now, with what the earlier
// records of a plan or decision would have made.
bool KeyHad(uint32_t rootKey, const std::string& path, const EarlierEffects* earlier) {
    // With a null earlier, only the live registry counts.
    return KeyExists(rootKey, path) || (earlier && Listed(earlier->keys, KeyId(rootKey, path)));
}

bool ServiceHad(const std::string& name, const EarlierEffects* earlier) {
    // Services are compared by their ASCII lower-cased name, the form NoteEffects stores.
    return ServiceExists(name) || (earlier && Listed(earlier->services, LowerAscii(name)));
}

// A directory record acts only when its parent folder is there (or made by
// an earlier record).
bool ParentReady(const std::string& dir, const EarlierEffects* earlier) {
    // When GetFileDir returns the path unchanged, there is no parent to wait for, and the parent
    // counts as ready.
    const std::string parent = GetFileDir(dir);
    // The live check uses the parent without a trailing backslash; the list check uses the DirId
    // form.
    std::string parentPath = parent;
    RemoveTrailingBackslash(parentPath);
    return parent == dir || IsDirectoryPath(parentPath) ||
           (earlier && Listed(earlier->dirs, DirId(parent)));
}

// Adds what a record would make to earlier, after it was judged.
void NoteEffects(const CDeployAction& action, const ActionResolution& r, EarlierEffects& earlier) {
    switch (action.typeId) {
    case ACTION_REG_KEY: {
        const uint32_t rootKey = static_cast<const CKeyRecord&>(action).rootKey;
        // Every prefix that ends at a backslash, and the whole path, is noted, because a created
        // key path has every level. "Software\Game\Save" notes "software", "software\game" and
        // "software\game\save".
        for (size_t i = 0; i <= r.target.size(); ++i) {
            if (i == r.target.size() || r.target[i] == '\\')
                Note(earlier.keys, KeyId(rootKey, r.target.substr(0, i)));
        }
        break;
    }
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        // A copy that would not run makes no folders.
        if (!r.acts)
            break;
        // Walks up from the destination's folder, noting each level, because applying creates the
        // whole folder chain before copying. The walk stops when GetFileDir returns the same path
        // or nothing.
        for (std::string d = GetFileDir(r.target); !d.empty();) {
            RemoveTrailingBackslash(d);
            Note(earlier.dirs, LowerAscii(d));
            std::string parent = GetFileDir(d);
            if (parent == d || parent.empty())
                break;
            d = parent;
        }
        break;
    case ACTION_DIRECTORY:
        // A directory whose parent would be missing is not noted; Describe and JudgeChange treat
        // it the same way.
        if (r.acts && ParentReady(r.target, &earlier))
            Note(earlier.dirs, DirId(r.target));
        break;
    case ACTION_SERVICE:
        Note(earlier.services, LowerAscii(r.target));
        break;
    default:
        break;
    }
}

// Would applying change the system? Reads only.
const char* JudgeChange(const CDeployAction& action, const ActionResolution& r,
                        const EarlierEffects* earlier) {
    switch (action.typeId) {
    case ACTION_REG_KEY:
        return KeyHad(static_cast<const CKeyRecord&>(action).rootKey, r.target, earlier)
                   ? nullptr
                   : "the key is missing";
    case ACTION_REG_VALUE: {
        // A value whose text could not be expanded would not be written.
        if (!r.acts)
            return nullptr;
        const auto& v = static_cast<const CRegValueAction&>(action);
        const bool keyThere = KeyExists(v.rootKey, r.target);
        const bool keyMade = earlier && Listed(earlier->keys, KeyId(v.rootKey, r.target));
        // Written only under a key that is there by then.
        if (keyMade && !keyThere)
            return "the value is missing";
        // With the key neither there nor made, writing could not succeed, so this is no change.
        if (!keyThere)
            return nullptr;
        // The bytes are built exactly as ApplyAction builds them, so the comparison matches what
        // would be written.
        const bool raw = IsRawValueType(v.valueType);
        const std::string text = raw ? std::string() : TextValueBytes(v.valueType, r.data);
        const BYTE* data = raw ? v.valueData.data : reinterpret_cast<const BYTE*>(text.data());
        const DWORD size =
            raw ? static_cast<DWORD>(v.valueData.length) : static_cast<DWORD>(text.size());
        return RegValueIs(RootKeyFromRecord(v.rootKey), r.target, r.source, v.valueType, data,
                          size)
                   ? nullptr
                   : "the value is missing or differs";
    }
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        // A missing package copy gives null, since the copy could not succeed. A destination under
        // a not-yet folder cannot exist, so it counts as differing without any comparison.
        if ((r.acts || r.notYet) && FileExists(r.source) &&
            (r.notYet || !SameFileContents(r.source, r.target)))
            return "the file is missing or differs from its package copy";
        return nullptr;
    case ACTION_DIRECTORY:
        // A directory under a folder not there yet is certainly missing.
        if (r.notYet)
            return "the directory is missing";
        // Null when the path is unresolved, the parent would be missing, or the directory is
        // already there.
        if (!r.acts || !ParentReady(r.target, earlier) || IsDirectoryPath(r.target))
            return nullptr;
        return "the directory is missing";
    case ACTION_SERVICE:
        return ServiceHad(r.target, earlier) ? nullptr : "the service is missing";
    // Command and library registration records fall here and always give null.
    default:
        return nullptr;
    }
}

// The facts a plan and a launch log show. Reads only.
void Describe(const CDeployAction& action, const EarlierEffects* earlier, ActionResolution& out) {
    switch (action.typeId) {
    case ACTION_REG_KEY: {
        const uint32_t rootKey = static_cast<const CKeyRecord&>(action).rootKey;
        Add(out, "creates key", RootKeyToString(rootKey) + "\\" + out.target,
            ExistsTail(KeyHad(rootKey, out.target, earlier)));
        break;
    }
    case ACTION_REG_VALUE: {
        const auto& v = static_cast<const CRegValueAction&>(action);
        // Raw value data gets its display text only here; a string value's data is its expanded
        // text.
        if (IsRawValueType(v.valueType))
            out.data = RawDataText(v);
        const bool keyThere = KeyExists(v.rootKey, out.target);
        const bool keyMade = earlier && Listed(earlier->keys, KeyId(v.rootKey, out.target));
        // A live key takes precedence over one an earlier record makes.
        Add(out, "key", RootKeyToString(v.rootKey) + "\\" + out.target,
            keyThere ? " (exists)" : keyMade ? " (created by an earlier action)" : " (missing)");
        Add(out, "value", out.source + " " + RegTypeToString(v.valueType));
        Add(out, "data", out.data);
        Add(out, "writes", out.acts && (keyThere || keyMade) ? "yes" : "no");
        break;
    }
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW: {
        // The in-folder case from FillFile: no source, not acting and not unresolved.
        if (out.source.empty() && !out.acts && !out.unresolved) {
            Add(out, "file", out.target, " (inside the game folder: nothing is copied)");
            break;
        }
        const bool sourceThere = FileExists(out.source);
        Add(out, "source", out.source, ExistsTail(sourceThere));
        // Without acts, target holds the reason text, so no existence tail is added.
        Add(out, "destination", out.target, out.acts ? ExistsTail(FileExists(out.target)) : nullptr);
        Add(out, "copies", out.acts && sourceThere ? "yes" : "no");
        break;
    }
    case ACTION_DIRECTORY:
        Add(out, "creates directory", out.target,
            out.acts ? ExistsTail(out.acts && IsDirectoryPath(out.target)) : nullptr);
        if (out.acts && !ParentReady(out.target, earlier))
            Add(out, "note", "its parent folder is missing and is not created");
        break;
    case ACTION_REGSVR_COMMAND:
        if (out.acts) {
            Add(out, "runs", out.target);
            Add(out, "parameters", out.source);
        } else {
            Add(out, "runs", "nothing (" + out.nothing + ")");
        }
        break;
    case ACTION_SERVICE: {
        const auto& r = static_cast<const CServiceAction&>(action);
        const bool exists = ServiceHad(out.target, earlier);
        // For a service already there, only this line is shown.
        Add(out, "service", out.target, exists ? " (exists: left as it is)" : " (missing: created)");
        if (exists)
            break;
        Add(out, "program", out.source);
        Add(out, "service type",
            Format("%lu, start type: %lu", static_cast<unsigned long>(r.serviceType),
                   static_cast<unsigned long>(r.startType)));
        Add(out, "dependencies", out.data);
        break;
    }
    case ACTION_DLL_REGISTER:
        Add(out, "registers library", out.target,
            out.acts ? ExistsTail(FileExists(out.target)) : nullptr);
        Add(out, "calls", "DllRegisterServer in the launcher's process");
        break;
    default:
        Add(out, "does", "nothing");
        break;
    }
}

// A failed call that left no error code reports ERROR_GEN_FAILURE, so a failure always carries a
// nonzero error.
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

bool IsPerUserRecord(const CDeployAction& action) {
    // The numeric value of HKEY_CURRENT_USER, as records store roots.
    const uint32_t kCurrentUser = 0x80000001u;
    std::string path;
    switch (action.typeId) {
    case ACTION_REG_KEY:
    case ACTION_REG_KEY_REF:
        return static_cast<const CKeyRecord&>(action).rootKey == kCurrentUser;
    case ACTION_REG_VALUE:
        return static_cast<const CRegValueAction&>(action).rootKey == kCurrentUser;
    case ACTION_FILE:
    case ACTION_DIRECTORY:
        // Plain file and directory records both read the path through the CTextRecord base.
        path = ScriptTextUtf8(static_cast<const CTextRecord&>(action).path);
        break;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        path = ScriptTextUtf8(static_cast<const CFileExAction&>(action).path);
        break;
    default:
        return false;
    }
    // Only the first macro in the path decides; a path without any macro is not per-user.
    const PathMacro* macro = FindFirstMacro(path, CP_UTF8);
    if (!macro)
        return false;
    switch (macro->folder) {
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_STARTMENU:
    case CSIDL_PERSONAL:
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        return true;
    default:
        return false;
    }
}

const char* ApplyStatusToString(int status) {
    switch (status) {
    case APPLY_DONE: return "applied";
    case APPLY_NOTHING: return "skipped";
    case APPLY_FAILED:
    case APPLY_EXITED: return "failed";
    case APPLY_ALREADY: return "already there";
    case APPLY_REFUSED: return "refused";
    case APPLY_LEFT: return "left to the other process";
    default: return "?";
    }
}

std::string RootKeyToString(unsigned int rootKey) {
    const char* name = NameOfValue(ROOT_KEY_NAMES, ROOT_KEY_NAME_COUNT, rootKey);
    // A root without a name prints as eight upper-case hex digits: 0x12 gives "0x00000012".
    return name ? name : Format("0x%08lX", static_cast<unsigned long>(rootKey));
}

std::string RegTypeToString(unsigned int type) {
    const char* name = NameOfValue(VALUE_TYPE_NAMES, VALUE_TYPE_NAME_COUNT, type);
    // A type without a name prints as, for example, "type 42".
    return name ? name : Format("type %lu", static_cast<unsigned long>(type));
}

void ResolveToApply(const CDeployAction& action, const std::string& workDir,
                    ActionResolution& out) {
    Fill(action, workDir, EXPAND_TO_APPLY, out);
}

void ResolveToApplyAndLog(const CDeployAction& action, const std::string& workDir,
                          ActionResolution& out) {
    Fill(action, workDir, EXPAND_TO_APPLY, out);
    // A null earlier means the facts reflect only the live system.
    Describe(action, nullptr, out);
}

void ResolveTargets(const CDeployAction& action, const std::string& workDir,
                    ActionResolution& out) {
    Fill(action, workDir, EXPAND_TO_READ, out);
}

void ResolveForPlan(const CDeployAction& action, const std::string& workDir,
                    EarlierEffects* earlier, ActionResolution& out) {
    Fill(action, workDir, EXPAND_TO_READ, out);
    // Describe runs before NoteEffects, so a record never counts its own effects as made by an
    // earlier one.
    Describe(action, earlier, out);
    if (earlier)
        NoteEffects(action, out, *earlier);
}

void ResolveForDecision(const CDeployAction& action, const std::string& workDir,
                        EarlierEffects* earlier, ActionResolution& out) {
    Fill(action, workDir, EXPAND_TO_READ, out);
    // The judgement is made before the record's own effects are noted, as in ResolveForPlan.
    out.change = JudgeChange(action, out, earlier);
    if (earlier)
        NoteEffects(action, out, *earlier);
}

int ApplyAction(const CDeployAction& action, const ActionResolution& resolved, DWORD& error) {
    error = 0;
    // No system call is made for a record that does not act: unresolved paths, in-folder copies
    // and commands that run nothing.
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
        // TextValueBytes turns the expanded UTF-8 text into the bytes stored for the value's type.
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
        // The destination's folder is created first, so a copy into a new folder can succeed.
        CreateFileFolder(resolved.target);
        if (!CopyFileOver(resolved.source, resolved.target))
            return Failed(GetLastError(), error);
        return APPLY_DONE;
    case ACTION_DIRECTORY:
        if (!MakeDirectory(resolved.target)) {
            const DWORD code = GetLastError();
            // A directory that is already there counts as already applied, not as a failure.
            return code == ERROR_ALREADY_EXISTS ? APPLY_ALREADY : Failed(code, error);
        }
        return APPLY_DONE;
    case ACTION_REGSVR_COMMAND: {
        // Waited for, a minute at the most: the registration is done only
        // when the program ended with 0.
        DWORD code = 0;
        DWORD exitCode = 0;
        // code is the error from starting or waiting for the program; exitCode is the program's
        // own result.
        if (!RunThroughShellAndWait(resolved.target, resolved.source, SW_SHOW, kRegsvrWaitMs,
                                    exitCode, code))
            return Failed(code, error);
        if (exitCode != 0) {
            error = exitCode;
            return APPLY_EXITED;
        }
        return APPLY_DONE;
    }
    case ACTION_SERVICE: {
        const auto& r = static_cast<const CServiceAction&>(action);
        if (!InstallService(resolved.source, resolved.target, r.serviceType, r.startType,
                            resolved.data))
            return Failed(GetLastError(), error);
        // The last error is read after a successful install to tell an existing service from a new
        // one.
        return GetLastError() == ERROR_SERVICE_EXISTS ? APPLY_ALREADY : APPLY_DONE;
    }
    case ACTION_DLL_REGISTER:
        // RegisterLibrary returns the status and sets error itself.
        return RegisterLibrary(resolved.target, error);
    default:
        return APPLY_NOTHING;
    }
}

int InstallAction(const CDeployAction& action, const std::string& workDir) {
    ActionResolution resolved;
    ResolveToApply(action, workDir, resolved);
    DWORD error = 0;
    // The error code is dropped; callers of InstallAction get only the status.
    return ApplyAction(action, resolved, error);
}
