#include "tools/lorntool/Plan.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "launch/InstallStep.h"
#include "base/ByteString.h"
#include "base/Handles.h"
#include "base/WinText.h"
#include "config/ComponentConfig.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployEngine.h"
#include "deploy/FileActions.h"
#include "deploy/PathMacros.h"
#include "deploy/ScriptText.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "io/DataBuf.h"
#include "launch/Ledger.h"
#include "launch/Uninstall.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/PackagePath.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"

namespace {

void Line(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
}

// A fact, UTF-8 as the launcher's resolution gives it: a line of the plan's
// own, or an item line below its heading.
void Top(const Fact& fact) {
    Line(std::string(fact.label) + ": " + fact.text);
}
void Item(const Fact& fact) {
    Line(std::string("  ") + fact.label + ": " + fact.text);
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
    ResolveForPlan(*record.action, workDir, &earlier, resolved);
    for (const Fact& fact : resolved.facts)
        Item(fact);
}

// The game folder as the launcher sees its own: absolute, in directory form.
bool ModuleDirOf(std::string gameDir, std::string& moduleDir) {
    // "C:\Game\" on a command line arrives as C:\Game" (the backslash
    // escapes the quote).
    if (!gameDir.empty() && gameDir.back() == '"')
        gameDir.back() = '\\';
    wchar_t full[32768] = {};
    DWORD n = GetFullPathNameW(Wide(gameDir).c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768 || !IsDirectoryPath(Utf8(full, n))) {
        fprintf(stderr, "lorntool: %s is not a folder\n", gameDir.c_str());
        return false;
    }
    moduleDir = Utf8(full, n);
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
    SetCurrentDirectoryW(Wide(moduleDir).c_str());
    Top(Fact("game folder", moduleDir));
    Top(Fact("windows folder", windowsDir));

    const std::string listPath = ComponentConfig::ListPath(workDir);
    if (!PathExists(listPath)) {
        Top(MissingListFact(listPath));
        return CHECK_CLEAN;
    }
    StringList keys;
    ComponentConfig::ReadKeys(listPath, keys);
    Line(Format("components: %u", static_cast<unsigned>(keys.size())));
    for (size_t i = 0; i < keys.size(); ++i) {
        const ComponentEntry entry = ComponentConfig::ReadComponent(listPath, keys[i]);
        FactList facts;
        DescribeComponent(entry, PlanComponent(entry, workDir, windowsDir), facts);
        Line(Format("component %u: ", static_cast<unsigned>(i + 1)) +
             ComponentTitle(keys[i], entry));
        for (const Fact& fact : facts)
            Item(fact);
    }

    int result = CHECK_CLEAN;
    const std::string scriptPath = CDeployEngine::ScriptPath(workDir);
    CDataBuf image;
    if (!image.LoadFile(scriptPath)) {
        Top(ScriptFact(scriptPath, PathExists(scriptPath) ? SCRIPT_INVALID : SCRIPT_MISSING, 0));
    } else {
        ScriptScan scan;
        ScanScript(image.data, image.length, scan);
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

    // As the launcher reads it, from the current folder.
    const ComponentConfig* config = ComponentConfig::Instance();
    FactList game;
    DescribeGame(ComponentConfig::StartFilePath(), moduleDir + config->GetStartExe(),
                 config->GetStartCmd(), game);
    for (const Fact& fact : game)
        Top(fact);
    return result;
}

// Why a record's package copy must not be collected: a place build would
// refuse (outside System32File_2, no file name), or a link on the way to it,
// through which the copy would land elsewhere. Empty when it may.
static std::string CollectRefusal(const std::string& workDir, const std::string& gbkPath) {
    GamePlace place;
    if (PlaceOfCopy(workDir, gbkPath, place) != PLACE_INSIDE)
        return DescribePlace(place, true);
    const std::string base = fsys::Folder(workDir);
    for (size_t at = base.size() + 1; at <= place.path.size(); ++at) {
        if (at < place.path.size() && place.path[at] != '\\')
            continue;
        const std::string level = place.path.substr(0, at);
        if (fsys::EntryAt(level) == fsys::ENTRY_LINK)
            return "lies behind " + level + ", a link, and lorntool writes nothing through a link";
    }
    return std::string();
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
                scriptPath.c_str());
        return CHECK_INVALID;
    }
    int missed = 0;
    int index = 0;
    for (const auto& object : list.GetObjects()) {
        CDeployAction& action = static_cast<CDeployAction&>(*object);
        const ScriptText* text = nullptr;
        if (action.typeId == ACTION_FILE)
            text = &static_cast<CFileAction&>(action).path;
        else if (action.typeId == ACTION_FILE_EX || action.typeId == ACTION_FILE_EX_RAW)
            text = &static_cast<CFileExAction&>(action).path;
        const std::string path = text ? ScriptTextUtf8(*text) : std::string();
        const bool shortcut = text && path.find(".lnk") != std::string::npos;
        const std::string refused =
            text && !shortcut && !IsBelowWorkDir(workDir, path) ? CollectRefusal(workDir, *text)
                                                                : std::string();
        // A file record's Collect is CollectFile unless the path is a
        // shortcut; its result is only seen when called directly.
        int collected = 0;
        if (refused.empty() && text && !shortcut)
            collected = CollectFile(workDir, path);
        else if (refused.empty())
            action.Collect(workDir);
        if (text) {
            std::string label =
                Format("action %d: %s ", index, ActionTypeToString(action.typeId)) + path;
            if (!refused.empty()) {
                Line(label + ": not collected: its package copy " + refused);
                ++missed;
            } else if (shortcut) {
                Line(label + ": shortcut, not collected");
            } else if (IsBelowWorkDir(workDir, path)) {
                Line(label + ": inside the game folder, nothing to collect");
            } else if (collected) {
                Line(label + ": collected into " + GetPackagePath(workDir, path));
            } else {
                Line(label + ": not collected (no such file on this machine, or the copy failed)");
                ++missed;
            }
        }
        ++index;
    }
    return missed ? CHECK_WARNINGS : CHECK_CLEAN;
}

int RunUninstallPlan(const std::string& gameDir) {
    std::string moduleDir;
    if (!ModuleDirOf(gameDir, moduleDir))
        return CHECK_USAGE;
    Top(Fact("game folder", moduleDir));
    // Judged last first, as /uninstall undoes them: what a change undone
    // before takes away counts as gone for the ones after.
    const std::vector<LedgerEntry> entries = ReadLedger(moduleDir);
    Line(UninstallFirstLine(moduleDir, entries.size()));
    if (entries.empty())
        return CHECK_CLEAN;
    Undoer judge(false);
    size_t left = 0;
    for (size_t i = entries.size(); i-- > 0;) {
        const UndoStep step = judge.Undo(entries[i]);
        left += step.left;
        Line(UndoLine(entries[i], step));
    }
    Line(UninstallLastLine(left));
    return CHECK_CLEAN;
}
