// Per-user records belong to the player's own process: the elevated one may
// run as an administrator's account, whose HKEY_CURRENT_USER and folders
// are not the player's. Wine runs every program as its one user, so both
// processes see one profile here; the launch log shows which process
// applied which record.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/DeployScript.h"
#include "common/TestUtil.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryActions.h"
#include "e2e/GameFolder.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const DWORD kLimitMs = 60000;
const unsigned int kHklm = 0x80000002u;
const unsigned int kHkcu = 0x80000001u;

// The result the log gives each time record number was applied, in order.
StringList ResultsOf(const StringList& lines, int record) {
    StringList results;
    const std::string heading = Format("action %d: ", record);
    for (const std::string& line : lines) {
        const size_t at = line.rfind("; result: ");
        if (line.compare(0, heading.size(), heading) == 0 && at != std::string::npos)
            results.push_back(line.substr(at + 10));
    }
    return results;
}

}  // namespace

TEST(PerUser, ThePlayersProcessAppliesThePerUserRecordsAndTheElevatedOneTheRest) {
    GameFolder game("peruser");
    std::string work = game.dir();
    RemoveTrailingBackslash(work);
    const std::string token = Format("peruser_%lu", GetCurrentProcessId());
    const std::string key = "SOFTWARE\\LornTests\\" + token;
    const std::string note = "%AppData%\\" + token + "\\note.txt";
    game.WriteList("[ModuleName]\r\n");
    game.WriteStart("game.exe", "");
    const std::string copy = GetPackagePath(work, note);
    ASSERT_TRUE(CreateDirectories(GetFileDir(copy)));
    ASSERT_TRUE(WriteFileBytes(copy, "the player's note"));
    ScriptBuilder script;
    script.RegKey(kHklm, key).RegText(kHklm, key, "Version", "1");  // 0, 1
    script.RegKey(kHkcu, key).RegText(kHkcu, key, "Name", "player");  // 2, 3
    script.File(note);                                                 // 4
    ASSERT_TRUE(CreateDirectories(work + "\\" + PACKAGE_FOLDER));
    ASSERT_TRUE(WriteFileBytes(work + "\\" + PACKAGE_SCRIPT_PATH, script.Bytes()));
    const std::string appData = GetSpecialFolder(0x001a);  // CSIDL_APPDATA
    struct Cleanup {
        std::string key, folder;
        ~Cleanup() {
            DeleteRegKeyTree(HKEY_LOCAL_MACHINE, key);
            DeleteRegKeyTree(HKEY_CURRENT_USER, key);
            RemoveTree(folder);
        }
    } cleanup{key, appData + token};

    ASSERT_TRUE(game.Start(std::string(), "/asinvoker /log"));
    ASSERT_TRUE(game.WaitForExit(kLimitMs));
    ASSERT_TRUE(game.WaitForGameStart(10000));
    EXPECT_EQ("1", RegTextOf(HKEY_LOCAL_MACHINE, key, "Version"));
    EXPECT_EQ("player", RegTextOf(HKEY_CURRENT_USER, key, "Name"));
    EXPECT_EQ("the player's note", ReadFileBytes(appData + token + "\\note.txt"));
    // The elevated process writes first, then the player's.
    const StringList lines = game.LaunchLogLines();
    const std::string log = game.LaunchLogText();
    const StringList machine = {"applied", "left to the other process"};
    const StringList user = {"left to the other process", "applied"};
    for (int record : {0, 1})
        EXPECT_EQ(machine, ResultsOf(lines, record)) << record << "\n" << log;
    for (int record : {2, 3, 4})
        EXPECT_EQ(user, ResultsOf(lines, record)) << record << "\n" << log;

    // Only a per-user value to put back: no rights are asked, the player's
    // process writes it.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyValueW(HKEY_CURRENT_USER, Wide(key).c_str(), L"Name"));
    RemoveTree(game.dir() + "Log");
    ASSERT_TRUE(game.Start(std::string(), "/asinvoker /log"));
    ASSERT_TRUE(game.WaitForExit(kLimitMs));
    ASSERT_TRUE(game.WaitForGameStarts(2, 10000));
    EXPECT_EQ("player", RegTextOf(HKEY_CURRENT_USER, key, "Name"));
    const std::string again = game.LaunchLogText();
    EXPECT_NE(std::string::npos,
              again.find("rights: no work; for the player's own process: action 3: "))
        << again;
    EXPECT_NE(std::string::npos, again.find("asked: no, no work")) << again;
    EXPECT_EQ(StringList{"applied"}, ResultsOf(game.LaunchLogLines(), 3)) << again;
}
