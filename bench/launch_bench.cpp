// Time from starting a program to the game's start, for the launcher with
// an empty component list, with 20 installed components, and with those and
// a script whose 20 records are all in place already; and for a bare
// program that only starts the game. Prints medians and ratios. The last
// folder is timed both ways the launcher can take it: with full rights (the
// script is applied again, as every launch did before rights were asked
// only for work) and as a standard user (/asinvoker: decided, nothing to do),
// and as a standard user again with the package sealed (a stamped launcher
// and its manifest: the decision checks the list and the script).
//   launch_bench.exe [runs] [other.exe ...]
// Other programs given by full path (another build of the launcher) are timed
// the same way, with each folder, for comparison.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <memory>

#include "../tests/common/DeployScript.h"
#include "../tests/common/PackageSealing.h"
#include "../tests/common/TestUtil.h"
#include "../tests/fixtures/FixtureRecord.h"
#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"
#include "fs/FileOps.h"

using namespace testutil;

namespace {

// Starts program in dir and returns the milliseconds until game.log shows
// the game's start, or -1.
double TimeToGame(const std::string& dir, const std::string& program,
                  const std::string& arguments = std::string()) {
    std::string log = dir + "game.log";
    DeleteFileA(log.c_str());
    unsigned long long start = FixtureNow();
    ProcessResult run = RunProcess("\"" + dir + program + "\" " + arguments, dir, 30000);
    if (!run.finished || !WaitForFile(log, 10000))
        return -1;
    Sleep(50);
    std::string text = ReadFileBytes(log);
    size_t bar = text.find('|');
    if (bar == std::string::npos)
        return -1;
    unsigned long long gameStart = std::strtoull(text.c_str() + bar + 1, nullptr, 10);
    return static_cast<double>(gameStart - start) / 10000.0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string Folder(const char* name, const std::string& program, const std::string& list,
                   const std::string& source = std::string()) {
    std::string dir = ScratchDir(name);
    if (source.empty())
        CopyProgram(program, dir + program);
    else
        CopyFileA(source.c_str(), (dir + program).c_str(), FALSE);
    CopyProgram("fake_game_gui.exe", dir + "game.exe");
    WriteFileBytes(dir + "Start.ini", "[Option]\r\nexe=game.exe\r\ncmd=\r\n");
    if (!list.empty())
        WriteFileBytes(dir + "lornRun.ini", list);
    return dir;
}

// A script of 20 records a first launch puts in place: 10 values under one
// key, 8 files into a folder outside the game's, a directory. The package
// files it wrote, relative to dir, for a manifest.
std::vector<std::string> WriteAppliedScript(const std::string& dir) {
    std::vector<std::string> written = {"System32File_2\\reg.lorn"};
    testscript::ScriptBuilder script;
    const std::string key = Format("Software\\LornBench\\%lu", GetCurrentProcessId());
    std::unique_ptr<CRegKeyAction> k(new CRegKeyAction());
    k->rootKey = 0x80000001u;  // HKEY_CURRENT_USER
    k->keyPath = key;
    script.Add(std::move(k));
    for (int i = 0; i < 10; ++i) {
        std::unique_ptr<CRegValueAction> v(new CRegValueAction());
        v->rootKey = 0x80000001u;
        v->keyPath = key;
        v->valueName = Format("Value%d", i);
        v->valueType = REG_SZ;
        const std::string data = "%WorkPath%\\game.exe";
        v->valueData.New(static_cast<uint32_t>(data.size() + 1), 1);
        memcpy(v->valueData.data, data.c_str(), data.size());
        script.Add(std::move(v));
    }
    const std::string target = ScratchDir("bench-target");
    for (int i = 0; i < 8; ++i) {
        const std::string file = target + Format("file%d.dat", i);
        const std::string copy = GetPackagePath(dir.substr(0, dir.size() - 1), file);
        CreateDirectories(GetFileDir(copy));
        WriteFileBytes(copy, std::string(64 * 1024, static_cast<char>('a' + i)));
        written.push_back(copy.substr(dir.size()));
        script.File(file);
    }
    script.Directory(target + "saves");
    CreateDirectories(dir + PACKAGE_FOLDER);
    WriteFileBytes(dir + PACKAGE_FOLDER + "\\reg.lorn", script.Bytes());
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 15;
    std::string twenty = "[ModuleName]\r\n";
    for (int i = 0; i < 20; ++i)
        twenty += "c" + std::to_string(i) + "=Installed\r\n";
    // Installed: kernel32.dll is below the Windows folder; the "installer"
    // only has to exist.
    twenty += "[Installed]\r\ntype=filefind\r\npath=system32\\kernel32.dll\r\nexe=launcher.exe\r\n";

    std::string bare = Folder("bench-bare", "bare_launch_gui.exe", "");
    std::string empty = Folder("bench-empty", "launcher.exe", "[ModuleName]\r\n");
    std::string full = Folder("bench-twenty", "launcher.exe", twenty);
    std::string applied = Folder("bench-applied", "launcher.exe", twenty);
    WriteAppliedScript(applied);
    TimeToGame(applied, "launcher.exe");  // the first launch puts it all in place
    std::string sealed = Folder("bench-sealed", "launcher.exe", twenty);
    {
        std::vector<std::string> files = WriteAppliedScript(sealed);
        files.push_back("lornRun.ini");
        files.push_back("Start.ini");
        const std::string base = sealed.substr(0, sealed.size() - 1);
        if (!testseal::StampLauncher(sealed + "launcher.exe",
                                     testseal::WriteFolderManifest(base, files))) {
            printf("the sealed folder cannot be made\n");
            return 1;
        }
    }
    TimeToGame(sealed, "launcher.exe");

    std::vector<double> tBare, tEmpty, tFull, tRights, tPlayer, tSealed;
    TimeToGame(bare, "bare_launch_gui.exe");  // warm the file cache
    for (int i = 0; i < runs; ++i) {
        tBare.push_back(TimeToGame(bare, "bare_launch_gui.exe"));
        tEmpty.push_back(TimeToGame(empty, "launcher.exe"));
        tFull.push_back(TimeToGame(full, "launcher.exe"));
        tRights.push_back(TimeToGame(applied, "launcher.exe"));
        tPlayer.push_back(TimeToGame(applied, "launcher.exe", "/asinvoker"));
        tSealed.push_back(TimeToGame(sealed, "launcher.exe", "/asinvoker"));
    }
    double mBare = Median(tBare), mEmpty = Median(tEmpty), mFull = Median(tFull);
    double mRights = Median(tRights), mPlayer = Median(tPlayer), mSealed = Median(tSealed);
    printf("runs: %d (medians, ms from process start to the game's start)\n", runs);
    printf("bare ShellExecuteA program:         %8.1f\n", mBare);
    printf("launcher, empty component list:     %8.1f  ratio %.2f\n", mEmpty, mEmpty / mBare);
    printf("launcher, 20 installed components:  %8.1f  ratio %.2f, %.1f ms over empty\n", mFull,
           mFull / mBare, mFull - mEmpty);
    printf("and a script of 20 records in place:\n");
    printf("  with full rights (applied again): %8.1f  ratio %.2f\n", mRights, mRights / mBare);
    printf("  as the player (/asinvoker):       %8.1f  ratio %.2f, %.2f of the full-rights road\n",
           mPlayer, mPlayer / mBare, mPlayer / mRights);
    printf("  the same, the package sealed:     %8.1f  ratio %.2f, %.3f of the unsealed one\n",
           mSealed, mSealed / mBare, mSealed / mPlayer);
    for (int a = 2; a < argc; ++a) {
        std::string dirEmpty = Folder("bench-other", "other.exe", "[ModuleName]\r\n", argv[a]);
        std::string dirFull = Folder("bench-other-twenty", "other.exe", twenty, argv[a]);
        std::string dirApplied = Folder("bench-other-applied", "other.exe", twenty, argv[a]);
        WriteAppliedScript(dirApplied);
        TimeToGame(dirApplied, "other.exe");
        std::vector<double> te, tf, ta;
        for (int i = 0; i < runs; ++i) {
            te.push_back(TimeToGame(dirEmpty, "other.exe"));
            tf.push_back(TimeToGame(dirFull, "other.exe"));
            ta.push_back(TimeToGame(dirApplied, "other.exe"));
        }
        printf("%s\n  empty component list:             %8.1f  ratio %.2f\n", argv[a], Median(te),
               Median(te) / mBare);
        printf("  20 installed components:          %8.1f  ratio %.2f\n", Median(tf),
               Median(tf) / mBare);
        printf("  and the script in place:          %8.1f  ratio %.2f\n", Median(ta),
               Median(ta) / mBare);
    }
    return 0;
}
