#include "tools/lorntool/Plan.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <set>
#include <vector>

#include "app/InstallStep.h"
#include "base/ByteString.h"
#include "base/Handles.h"
#include "config/ComponentConfig.h"
#include "deploy/DeployEngine.h"
#include "deploy/DllActions.h"
#include "deploy/FileActions.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryActions.h"
#include "fs/PathUtil.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"

namespace {

const char kRegsvr[] = "regsvr32";

void Line(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
}

// An item line with GBK text shown as UTF-8.
void Item(const char* label, const std::string& gbk, const std::string& tail = std::string()) {
    Line(std::string("  ") + label + ": " + ShowText(gbk) + tail);
}

// A line of the plan's own, outside any component or action.
void Top(const char* label, const std::string& gbk, const std::string& tail = std::string()) {
    Line(std::string(label) + ": " + ShowText(gbk) + tail);
}

std::string Exists(bool exists) {
    return exists ? " (exists)" : " (missing)";
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The first macro of the table that occurs in text, as expansion finds it.
const PathMacro* FirstMacro(const std::string& text) {
    const unsigned cp = ActiveCodePage();
    for (size_t m = 0; m < PATH_MACRO_COUNT; ++m) {
        const std::string macro = PATH_MACROS[m].text;
        for (size_t i = 0; i < text.size();) {
            if (text.compare(i, macro.size(), macro) == 0)
                return &PATH_MACROS[m];
            i += (i + 1 < text.size() && IsLeadByte(cp, static_cast<unsigned char>(text[i]))) ? 2 : 1;
        }
    }
    return nullptr;
}

// ExpandPathMacros without its one side effect: a shell folder that does not
// exist yet would be created by the lookup, so it is reported instead.
bool PlanExpand(const std::string& text, std::string& expanded) {
    const PathMacro* macro = FirstMacro(text);
    if (macro && macro->folder != MACRO_FOLDER_WINDOWS) {
        char folder[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathA(nullptr, folder, macro->folder, FALSE) ||
            !PathIsDirectoryA(folder)) {
            expanded = std::string("<") + macro->text +
                       " does not exist yet: the launcher creates it>";
            return false;
        }
    }
    expanded = ExpandPathMacros(text);
    if (expanded.empty() && !text.empty()) {
        expanded = "<the folder of the macro cannot be supplied: the action is skipped>";
        return false;
    }
    return true;
}

bool PlanExpandAction(const std::string& text, const std::string& workDir, std::string& out) {
    if (!PlanExpand(text, out))
        return false;
    out = ReplaceWorkPath(out, workDir);
    return true;
}

std::string RootName(uint32_t rootKey) {
    const char* name = NameOfValue(ROOT_KEY_NAMES, ROOT_KEY_NAME_COUNT, rootKey);
    return name ? name : Format("0x%08lX", static_cast<unsigned long>(rootKey));
}

bool KeyExists(uint32_t rootKey, const std::string& path) {
    RegKey key;
    return RegOpenKeyExA(RootKeyFromRecord(rootKey), path.c_str(), 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
}

bool ServiceExists(const std::string& name) {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    ScHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    return static_cast<bool>(service);
}

// What earlier actions of the same run will have made.
struct Made {
    std::set<std::string> keys;  // "root|lower-case path", every level
    std::set<std::string> dirs;  // lower-case paths
    std::set<std::string> services;
};

std::string KeyId(uint32_t rootKey, const std::string& path) {
    std::string id = Lower(path);
    while (!id.empty() && id.back() == '\\')
        id.pop_back();
    return Format("%lu|", static_cast<unsigned long>(rootKey)) + id;
}

void NoteKeyLevels(uint32_t rootKey, const std::string& path, Made& made) {
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\')
            made.keys.insert(KeyId(rootKey, path.substr(0, i)));
        else if (i + 1 < path.size() && IsLeadByte(ActiveCodePage(), static_cast<unsigned char>(path[i])))
            ++i;
    }
}

void NoteDirChain(const std::string& dir, Made& made) {
    std::string d = dir;
    while (!d.empty()) {
        RemoveTrailingBackslash(d);
        made.dirs.insert(Lower(d));
        std::string parent = GetFileDir(d);
        if (parent == d || parent.empty())
            break;
        d = parent;
    }
}

bool DirReady(const std::string& dir, const Made& made) {
    std::string d = dir;
    RemoveTrailingBackslash(d);
    return PathIsDirectoryA(d.c_str()) || made.dirs.count(Lower(d)) > 0;
}

std::string DataText(const CRegValueAction& r, const std::string& workDir, bool& writes) {
    const std::string bytes = r.valueData.length
                                  ? std::string(reinterpret_cast<const char*>(r.valueData.data),
                                                r.valueData.length)
                                  : std::string();
    if (r.valueType == REG_BINARY || r.valueType == REG_DWORD ||
        r.valueType == REG_DWORD_BIG_ENDIAN || r.valueType == REG_QWORD) {
        std::string hex;
        for (unsigned char c : bytes)
            hex += Format(hex.empty() ? "%02x" : " %02x", c);
        if (r.valueType == REG_DWORD && bytes.size() == 4) {
            DWORD v = 0;
            memcpy(&v, bytes.data(), 4);
            return Format("%lu (bytes %s)", static_cast<unsigned long>(v), hex.c_str());
        }
        return "bytes " + hex;
    }
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::string expanded;
    if (!PlanExpandAction(text, workDir, expanded))
        writes = false;
    return ShowText(expanded);
}

void PlanAction(int index, const RecordScan& record, const std::string& workDir, Made& made) {
    const char* name = RecordTypeName(record.typeId);
    Line(Format("action %d: %s", index, name ? name : "unknown"));
    if (!record.action) {
        Line(Format("  does: nothing (type %d has no class; the launcher steps over it)", record.typeId));
        return;
    }
    const CDeployAction& action = *record.action;
    std::string expanded;
    switch (action.typeId) {
    case ACTION_REG_KEY: {
        const auto& r = static_cast<const CRegKeyAction&>(action);
        const bool had = KeyExists(r.rootKey, r.keyPath) || made.keys.count(KeyId(r.rootKey, r.keyPath));
        Item("creates key", RootName(r.rootKey) + "\\" + r.keyPath, Exists(had));
        NoteKeyLevels(r.rootKey, r.keyPath, made);
        break;
    }
    case ACTION_REG_KEY_REF:
        Line("  does: nothing");
        break;
    case ACTION_REG_VALUE: {
        const auto& r = static_cast<const CRegValueAction&>(action);
        const bool keyThere = KeyExists(r.rootKey, r.keyPath);
        const bool keyMade = made.keys.count(KeyId(r.rootKey, r.keyPath)) > 0;
        Item("key", RootName(r.rootKey) + "\\" + r.keyPath,
             keyThere ? " (exists)" : keyMade ? " (created by an earlier action)" : " (missing)");
        const char* type = NameOfValue(VALUE_TYPE_NAMES, VALUE_TYPE_NAME_COUNT, r.valueType);
        Item("value", r.valueName, std::string(" ") + (type ? type : Format("type %lu", static_cast<unsigned long>(r.valueType)).c_str()));
        bool writes = keyThere || keyMade;
        Line("  data: " + DataText(r, workDir, writes));
        Line(writes ? "  writes: yes" : "  writes: no");
        break;
    }
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW: {
        const std::string& path = action.typeId == ACTION_FILE
                                      ? static_cast<const CFileAction&>(action).path
                                      : static_cast<const CFileExAction&>(action).path;
        std::string prefix = workDir;
        AddTrailingBackslash(prefix);
        if (path.compare(0, prefix.size(), prefix) == 0) {
            Item("file", path, " (inside the game folder: nothing is copied)");
            break;
        }
        const std::string source = GetPackagePath(workDir, path);
        Item("source", source, Exists(PathFileExistsA(source.c_str()) != FALSE));
        const bool ok = PlanExpand(path, expanded);
        Item("destination", expanded, ok ? Exists(PathFileExistsA(expanded.c_str()) != FALSE) : "");
        Line(ok && PathFileExistsA(source.c_str()) ? "  copies: yes" : "  copies: no");
        if (ok)
            NoteDirChain(GetFileDir(expanded), made);
        break;
    }
    case ACTION_DIRECTORY: {
        const auto& r = static_cast<const CDirectoryAction&>(action);
        const bool ok = PlanExpand(r.path, expanded);
        Item("creates directory", expanded, ok ? Exists(PathIsDirectoryA(expanded.c_str()) != FALSE) : "");
        if (ok && !DirReady(GetFileDir(expanded), made) && GetFileDir(expanded) != expanded)
            Line("  note: its parent folder is missing and is not created");
        else if (ok)
            made.dirs.insert(Lower(expanded));
        break;
    }
    case ACTION_REGSVR_COMMAND: {
        const auto& r = static_cast<const CRegsvrCommandAction&>(action);
        std::string p, a, runProgram, runParameters;
        if (r.program.find(kRegsvr) == std::string::npos &&
            r.parameters.find(kRegsvr) == std::string::npos) {
            Line("  runs: nothing (no regsvr32 in program or parameters)");
        } else if (!PlanExpandAction(r.program, workDir, p) ||
                   !PlanExpandAction(r.parameters, workDir, a)) {
            Line("  runs: nothing (" + ShowText(p.empty() || p[0] == '<' ? p : a) + ")");
        } else if (!SplitRegsvrCommand(p, a, runProgram, runParameters)) {
            Line("  runs: nothing (no program to run)");
        } else {
            Item("runs", ResolveRegsvrProgram(runProgram));
            Item("parameters", runParameters);
        }
        break;
    }
    case ACTION_SERVICE: {
        const auto& r = static_cast<const CServiceAction&>(action);
        const bool exists = ServiceExists(r.serviceName) || made.services.count(Lower(r.serviceName));
        Item("service", r.serviceName, exists ? " (exists: left as it is)" : " (missing: created)");
        if (!exists) {
            Item("program", r.binaryPath);
            Line(Format("  service type: %lu, start type: %lu", static_cast<unsigned long>(r.serviceType),
                        static_cast<unsigned long>(r.startType)));
            Item("dependencies", r.dependencies);
            made.services.insert(Lower(r.serviceName));
        }
        break;
    }
    case ACTION_DLL_REGISTER: {
        const auto& r = static_cast<const CDllRegisterAction&>(action);
        const bool ok = PlanExpandAction(r.dllPath, workDir, expanded);
        Item("registers library", expanded, ok ? Exists(PathFileExistsA(expanded.c_str()) != FALSE) : "");
        Line("  calls: DllRegisterServer in the launcher's process");
        break;
    }
    default:
        break;
    }
}

std::string ReadWhole(const std::string& path, bool& ok) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    ok = file != nullptr;
    if (!file)
        return bytes;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.append(chunk, n);
    ok = !ferror(file);
    fclose(file);
    return bytes;
}

// The game folder as the launcher sees its own: absolute, in directory form.
bool ModuleDirOf(std::string gameDir, std::string& moduleDir) {
    // "C:\Game\" on a command line arrives as C:\Game" (the backslash
    // escapes the quote).
    if (!gameDir.empty() && gameDir.back() == '"')
        gameDir.back() = '\\';
    char full[MAX_PATH] = {};
    DWORD n = GetFullPathNameA(gameDir.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH || !PathIsDirectoryA(full)) {
        fprintf(stderr, "lorntool: %s is not a folder\n", gameDir.c_str());
        return false;
    }
    moduleDir = full;
    AddTrailingBackslash(moduleDir);
    return true;
}

}  // namespace

int RunPlan(const std::string& gameDir) {
    std::string moduleDir;
    if (!ModuleDirOf(gameDir, moduleDir))
        return CHECK_USAGE;
    const std::string windowsDir = GetWindowsDir();
    std::string workDir = moduleDir;
    RemoveTrailingBackslash(workDir);
    // The launcher reads Start.ini from its current directory; a player who
    // starts it from its folder has that folder there.
    SetCurrentDirectoryA(moduleDir.c_str());
    Top("game folder", moduleDir);
    Top("windows folder", windowsDir);

    const std::string listPath = moduleDir + "lornRun.ini";
    if (!PathFileExistsA(listPath.c_str())) {
        Top("component list", listPath, " (missing: the launcher shows its error and does nothing)");
        return CHECK_CLEAN;
    }
    StringList keys;
    ComponentConfig::ReadKeys(listPath, keys);
    Line(Format("components: %u", static_cast<unsigned>(keys.size())));
    for (size_t i = 0; i < keys.size(); ++i) {
        const ComponentEntry entry = ComponentConfig::ReadComponent(listPath, keys[i]);
        const ComponentPlan plan = PlanComponent(entry, moduleDir, windowsDir);
        Line(Format("component %u: ", static_cast<unsigned>(i + 1)) + ShowText(keys[i]) + " (" +
             ShowText(entry.chineseName) + ")");
        Item("test", entry.type + " " + entry.path);
        switch (plan.verdict) {
        case VERDICT_INSTALLED:
            Line("  verdict: installed");
            break;
        case VERDICT_MISSING:
            Line("  verdict: missing");
            Item("command", plan.command.commandLine);
            Item("directory", plan.command.workDir);
            break;
        case VERDICT_NO_INSTALLER:
            Line("  verdict: skipped");
            Item("reason", entry.exe, " is not in the game folder (installer missing)");
            break;
        default:
            Line("  verdict: skipped");
            Item("reason", "type '" + entry.type + "'", " is neither regread nor filefind");
            break;
        }
    }

    int result = CHECK_CLEAN;
    const std::string scriptPath = workDir + "\\" + PACKAGE_FOLDER + "\\reg.lorn";
    bool read = false;
    const std::string image = ReadWhole(scriptPath, read);
    if (!read) {
        Top("script", scriptPath, " (missing: nothing is deployed)");
    } else {
        ScriptScan scan;
        ScanScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), scan);
        if (!scan.loads) {
            Top("script", scriptPath, " (does not load: nothing is deployed)");
            Line("  error: " + DescribeProblem(scan.problem));
            result = CHECK_INVALID;
        } else {
            Top("script", scriptPath, Format(" (%u records)", static_cast<unsigned>(scan.records.size())));
            Made made;
            for (size_t i = 0; i < scan.records.size(); ++i)
                PlanAction(static_cast<int>(i), scan.records[i], workDir, made);
        }
    }

    char exe[MAX_PATH] = {};
    char cmd[4096] = {};
    GetPrivateProfileStringA("Option", "exe", "", exe, sizeof(exe), ".\\Start.ini");
    GetPrivateProfileStringA("Option", "cmd", "", cmd, sizeof(cmd), ".\\Start.ini");
    const std::string game = moduleDir + exe;
    Top("game", game, Exists(PathFileExistsA(game.c_str()) != FALSE));
    Top("game parameters", cmd);
    return result;
}

int RunCollect(const std::string& gameDir) {
    std::string moduleDir;
    if (!ModuleDirOf(gameDir, moduleDir))
        return CHECK_USAGE;
    std::string workDir = moduleDir;
    RemoveTrailingBackslash(workDir);
    const std::string scriptPath = workDir + "\\" + PACKAGE_FOLDER + "\\reg.lorn";
    CActionFactory factory;
    CSerialList list;
    list.SetFactory(&factory);
    if (!LoadScriptFile(list, scriptPath)) {
        fprintf(stderr, "lorntool: %s is missing or does not load (see lorntool check)\n",
                ShowText(scriptPath).c_str());
        return CHECK_INVALID;
    }
    int missed = 0;
    int index = 0;
    for (const auto& object : list.GetObjects()) {
        CDeployAction& action = static_cast<CDeployAction&>(*object);
        const std::string* path = nullptr;
        if (action.typeId == ACTION_FILE)
            path = &static_cast<CFileAction&>(action).path;
        else if (action.typeId == ACTION_FILE_EX || action.typeId == ACTION_FILE_EX_RAW)
            path = &static_cast<CFileExAction&>(action).path;
        // A file record's Collect is CollectFile unless the path is a
        // shortcut; its result is only seen when called directly.
        int collected = 0;
        if (path && path->find(".lnk") == std::string::npos)
            collected = CollectFile(workDir, *path);
        else
            action.Collect(workDir);
        if (path) {
            std::string label = Format("action %d: %s ", index, ActionTypeToString(action.typeId)) +
                                ShowText(*path);
            std::string prefix = workDir;
            AddTrailingBackslash(prefix);
            if (path->find(".lnk") != std::string::npos) {
                Line(label + ": shortcut, not collected");
            } else if (path->compare(0, prefix.size(), prefix) == 0) {
                Line(label + ": inside the game folder, nothing to collect");
            } else if (collected) {
                Line(label + ": collected into " + ShowText(GetPackagePath(workDir, *path)));
            } else {
                Line(label + ": not collected (no such file on this machine, or the copy failed)");
                ++missed;
            }
        }
        ++index;
    }
    return missed ? CHECK_WARNINGS : CHECK_CLEAN;
}
