#include "tools/lorntool/Plan.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <vector>

#include "app/InstallStep.h"
#include "base/ByteString.h"
#include "base/Handles.h"
#include "config/ComponentConfig.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployEngine.h"
#include "deploy/FileActions.h"
#include "deploy/PathMacros.h"
#include "fs/PathUtil.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"

namespace {

void Line(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
}

// A fact with GBK text shown as UTF-8: a line of the plan's own, or an item
// line below its heading.
void Top(const Fact& fact) {
    Line(std::string(fact.label) + ": " + ShowText(fact.text));
}
void Item(const Fact& fact) {
    Line(std::string("  ") + fact.label + ": " + ShowText(fact.text));
}

void PlanAction(int index, const RecordScan& record, const std::string& workDir,
                EarlierEffects& earlier) {
    const char* name = RecordTypeName(record.typeId);
    Line(Format("action %d: %s", index, name ? name : "unknown"));
    if (!record.action) {
        Line(Format("  does: nothing (type %d has no class; the launcher steps over it)", record.typeId));
        return;
    }
    // The launcher's own resolution, without its side effects.
    ActionResolution resolved;
    ResolveAction(*record.action, workDir, RESOLVE_FACTS, &earlier, resolved);
    for (const Fact& fact : resolved.facts)
        Item(fact);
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
    Top(Fact("game folder", moduleDir));
    Top(Fact("windows folder", windowsDir));

    const std::string listPath = moduleDir + "lornRun.ini";
    if (!PathFileExistsA(listPath.c_str())) {
        Top(MissingListFact(listPath));
        return CHECK_CLEAN;
    }
    StringList keys;
    ComponentConfig::ReadKeys(listPath, keys);
    Line(Format("components: %u", static_cast<unsigned>(keys.size())));
    for (size_t i = 0; i < keys.size(); ++i) {
        const ComponentEntry entry = ComponentConfig::ReadComponent(listPath, keys[i]);
        FactList facts;
        DescribeComponent(entry, PlanComponent(entry, moduleDir, windowsDir), facts);
        Line(Format("component %u: ", static_cast<unsigned>(i + 1)) +
             ShowText(ComponentTitle(keys[i], entry)));
        for (const Fact& fact : facts)
            Item(fact);
    }

    int result = CHECK_CLEAN;
    const std::string scriptPath = workDir + "\\" + PACKAGE_FOLDER + "\\reg.lorn";
    bool read = false;
    const std::string image = ReadWhole(scriptPath, read);
    if (!read) {
        Top(ScriptFact(scriptPath, SCRIPT_MISSING, 0));
    } else {
        ScriptScan scan;
        ScanScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), scan);
        if (!scan.loads) {
            Top(ScriptFact(scriptPath, SCRIPT_INVALID, 0));
            Line("  error: " + DescribeProblem(scan.problem));
            result = CHECK_INVALID;
        } else {
            Top(ScriptFact(scriptPath, SCRIPT_LOADED, scan.records.size()));
            EarlierEffects earlier;
            for (size_t i = 0; i < scan.records.size(); ++i)
                PlanAction(static_cast<int>(i), scan.records[i], workDir, earlier);
        }
    }

    char exe[MAX_PATH] = {};
    char cmd[4096] = {};
    GetPrivateProfileStringA("Option", "exe", "", exe, sizeof(exe), ".\\Start.ini");
    GetPrivateProfileStringA("Option", "cmd", "", cmd, sizeof(cmd), ".\\Start.ini");
    FactList game;
    DescribeGame(moduleDir + exe, cmd, game);
    for (const Fact& fact : game)
        Top(fact);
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
            if (path->find(".lnk") != std::string::npos) {
                Line(label + ": shortcut, not collected");
            } else if (IsBelowWorkDir(workDir, *path)) {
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
