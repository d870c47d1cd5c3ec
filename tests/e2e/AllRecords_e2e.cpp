// The real launcher applying a script that holds every record type.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <memory>

#include "base/Handles.h"
#include "common/DeployScript.h"
#include "common/RegMark.h"
#include "common/SystemState.h"
#include "common/TestUtil.h"
#include "deploy/PathMacros.h"
#include "deploy/ServiceActions.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

// HKEY_CURRENT_USER's predefined handle value, in the unsigned form a record's rootKey holds.
const unsigned int kHkcu = 0x80000001u;

// Builds a value-initialised T with new and hands it over in a unique_ptr, the form
// ScriptBuilder::Add takes by move.
template <typename T>
std::unique_ptr<T> Make() {
    return std::unique_ptr<T>(new T());
}

// True only when the key below HKCU opens for reading; the opened handle lands in the RegKey
// through put().
bool KeyExists(const std::string& key) {
    RegKey k;
    return RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

TEST(AllRecords, EveryTypeIsAppliedInFileOrderBeforeTheGame) {
    GameFolder game("allrec");
    // The game folder without its trailing backslash, the form %WorkPath% expands to:
    // "C:\s\allrec\" becomes "C:\s\allrec", which is why the check below compares with work +
    // "\\game.exe".
    const std::string work = game.dir().substr(0, game.dir().size() - 1);
    const DWORD pid = GetCurrentProcessId();
    // Every key, file, service and folder name carries this process's id, so runs in other
    // processes never share them.
    const std::string key = Format("Software\\LornE2E\\%lu\\Key", pid);
    const std::string early = Format("Software\\LornE2E\\%lu\\Early", pid);
    const std::string ref = Format("Software\\LornE2E\\%lu\\Ref", pid);
    const std::string fileName = Format("lorn_e2e_%lu.txt", pid);
    const std::string exName = Format("lorn_e2e_ex_%lu.txt", pid);
    const std::string rawName = Format("lorn_e2e_raw_%lu.txt", pid);
    const std::string service = Format("LornE2ESvc%lu", pid);
    // In Format "%%" yields a single "%", so saves reads "%AppData%\LornE2E<pid>", a macro path
    // the launcher expands at deployment.
    const std::string saves = Format("%%AppData%%\\LornE2E%lu", pid);

    // The package files, mirrored below System32File_2.
    for (const std::string& name : {fileName, exName, rawName}) {
        // Each file record deploys the copy found at the package path of its target below the work
        // folder; an ASSERT here ends the whole test.
        std::string package = GetPackagePath(work, "%Windows%\\" + name);
        CreateDirectories(GetFileDir(package), 0);
        ASSERT_TRUE(WriteFileBytes(package, "package copy of " + name));
    }
    // Two copies of regmark.dll in separate folders, so the regmark.log each writes beside itself
    // tells the in-process registration (dll12) from the one run through regsvr32 (dll10).
    for (const char* sub : {"dll10", "dll12"}) {
        CreateDirectoryA((game.dir() + sub).c_str(), nullptr);
        ASSERT_TRUE(CopyProgram("regmark.dll", game.dir() + sub + "\\regmark.dll"));
    }
    // A stand-in regsvr32 beside the launcher must never be the one that runs.
    ASSERT_TRUE(CopyProgram("fake_installer.exe", game.dir() + "regsvr32.exe"));

    ScriptBuilder script;
    {
        // Before its key exists: writes nothing.
        auto value = Make<CRegValueAction>();
        value->rootKey = kHkcu;
        value->keyPath = early;
        value->valueName = "Game";
        value->valueType = REG_SZ;
        value->valueData.New(2, 1);
        value->valueData.data[0] = 'x';
        script.Add(std::move(value));
    }
    // The keys come after the early value in the file, so that value meets a key that does not yet
    // exist; records are applied strictly in file order.
    for (const std::string& path : {key, early}) {
        auto action = Make<CRegKeyAction>();
        action->rootKey = kHkcu;
        action->keyPath = path;
        script.Add(std::move(action));
    }
    {
        auto value = Make<CRegValueAction>();
        value->rootKey = kHkcu;
        value->keyPath = key;
        value->valueName = "Game";
        value->valueType = REG_SZ;
        // The explicit '\0' makes the REG_SZ data carry its terminator, and the size counts it: 19
        // characters plus one gives 20 bytes.
        std::string text = std::string("%WorkPath%\\game.exe") + '\0';
        value->valueData.New(static_cast<unsigned int>(text.size()), 0);
        memcpy(value->valueData.data, text.data(), text.size());
        script.Add(std::move(value));
    }
    {
        // The key this reference names is never created, as the check below expects.
        auto action = Make<CRegKeyRefAction>();
        action->rootKey = kHkcu;
        action->keyPath = ref;
        script.Add(std::move(action));
    }
    script.Directory(saves);
    script.File("%Windows%\\" + fileName);
    script.FileEx("", "%Windows%\\" + exName);
    {
        auto action = Make<CFileExRawAction>();
        action->path = "%Windows%\\" + rawName;
        script.Add(std::move(action));
    }
    {
        auto action = Make<CServiceAction>();
        action->serviceName = service;
        action->serviceType = SERVICE_WIN32_OWN_PROCESS;
        action->startType = SERVICE_DEMAND_START;
        // The binary path is stored without macro expansion; the check below expects the literal
        // "%Windows%\lorn\svc.exe".
        action->binaryPath = "%Windows%\\lorn\\svc.exe";
        script.Add(std::move(action));
    }
    {
        auto action = Make<CDllRegisterAction>();
        action->dllPath = "%WorkPath%\\dll12\\regmark.dll";
        script.Add(std::move(action));
    }
    {
        // A bare program name: the checks below require it to resolve to the system directory's
        // regsvr32.exe, not the copy beside the launcher.
        auto action = Make<CRegsvrCommandAction>();
        action->program = "regsvr32";
        action->parameters = "/s %WorkPath%\\dll10\\regmark.dll";
        script.Add(std::move(action));
    }
    // The launcher looks for the script at System32File_2\reg.lorn inside the game folder.
    CreateDirectoryA((game.dir() + "System32File_2").c_str(), nullptr);
    ASSERT_TRUE(script.WriteTo(game.dir() + "System32File_2\\reg.lorn"));

    // A list with no components, so the script is the only work before the game.
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "");
    // The launcher exits before the game's start is awaited; the game's event is then polled from
    // its log.
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(game.WaitForExit(60000));
    ASSERT_TRUE(game.WaitForGameStart(10000));
    std::vector<FixtureEvent> starts = game.GameEvents();
    ASSERT_EQ(1u, starts.size());

    EXPECT_TRUE(KeyExists(key));
    EXPECT_EQ(work + "\\game.exe", ReadRegString(key, "Game"));
    EXPECT_TRUE(KeyExists(early));
    // The early value stays unwritten even though its key was created by a later record.
    EXPECT_EQ("<absent>", ReadRegString(early, "Game"));
    EXPECT_FALSE(KeyExists(ref));

    std::string windows = GetWindowsDir();
    for (const std::string& name : {fileName, exName, rawName}) {
        EXPECT_EQ("package copy of " + name, ReadFileBytes(windows + name)) << name;
        // Deployed files are removed as they are checked, since they land in the real Windows
        // folder.
        DeleteFileA((windows + name).c_str());
    }
    std::string savesDir = ExpandPathMacros(saves);
    EXPECT_TRUE(PathIsDirectoryA(savesDir.c_str()));
    RemoveDirectoryA(savesDir.c_str());

    EXPECT_EQ("%Windows%\\lorn\\svc.exe", ServiceBinaryPath(service));
    RemoveService(service);

    // In process, before the game; through the system's regsvr32, not the
    // one beside the launcher.
    std::vector<RegMark> inProcess = ReadRegMarks(game.dir() + "dll12\\");
    // Exactly one mark, naming launcher.exe as its program, shows the DLL record ran inside the
    // launcher process.
    ASSERT_EQ(1u, inProcess.size());
    EXPECT_EQ(game.dir() + "launcher.exe", inProcess[0].program);
    EXPECT_LT(inProcess[0].time, starts[0].time);
    // Polled, because regsvr32 runs as a separate process that may finish after the launcher has
    // exited.
    std::vector<RegMark> shell = WaitForRegMarks(game.dir() + "dll10\\", 1, 20000);
    ASSERT_EQ(1u, shell.size());
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_TRUE(EqualsNoCaseMb(std::string(system) + "\\regsvr32.exe", shell[0].program))
        << shell[0].program;
    // The fake copied as regsvr32.exe writes installer.log when it runs; its absence shows it
    // never ran.
    EXPECT_FALSE(Exists(game.dir() + "installer.log"));

    // Deletes the whole per-process tree; it is reached only when no ASSERT above has ended the
    // test.
    SHDeleteKeyA(HKEY_CURRENT_USER, Format("Software\\LornE2E\\%lu", pid).c_str());
}

}  // namespace
