// File, shortcut and directory actions and the engine, on the real file
// system of the test prefix: its Windows folder and desktop are scratch.
#include <windows.h>

#include <gtest/gtest.h>

#include <typeinfo>

#include "common/DeployScript.h"
#include "common/TestUtil.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"
#include "deploy/DeployEngine.h"
#include "deploy/FileActions.h"
#include "deploy/PathMacros.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const char* kWindows = "%Windows%\\";

// Each test gets a scratch work folder and a token from the process id and a counter. Names made
// in the shared Windows folder and desktop therefore never meet those of another test. Every path
// recorded in cleanup_ is removed in TearDown.
class FileActions : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so every SetUp in one process makes a new token, such as dep_4120_1, then
        // dep_4120_2.
        static int counter = 0;
        work_ = ScratchDir("dep");
        // The engine and the actions take the work folder only without its trailing backslash.
        RemoveTrailingBackslash(work_);
        token_ = Format("dep_%lu_%d", GetCurrentProcessId(), ++counter);
        windows_ = GetWindowsDir();
    }
    void TearDown() override {
        for (const std::string& path : cleanup_) {
            // Attributes are reset first so that a read-only file can be deleted. DeleteFileA
            // fails on a folder, which then goes by RemoveTree.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileA(path.c_str()))
                RemoveTree(path);
        }
        RemoveTree(work_);
    }

    // A system path of this test: the macro text and where it lands.
    std::string Script(const std::string& name) const { return kWindows + token_ + name; }
    // Records the system path for cleanup and returns where the macro text of Script(name) lands.
    std::string System(const std::string& name) {
        cleanup_.push_back(windows_ + token_ + name);
        return windows_ + token_ + name;
    }
    void Package(const std::string& scriptPath, const std::string& content) {
        // The content is written at the package copy of scriptPath, with its folders made first.
        std::string path = GetPackagePath(work_, scriptPath);
        ASSERT_TRUE(CreateDirectories(GetFileDir(path)));
        ASSERT_TRUE(WriteFileBytes(path, content));
    }
    void Remember(const std::string& path) { cleanup_.push_back(path); }
    std::string PackageRoot() const { return work_ + "\\" + PACKAGE_FOLDER; }

    std::string work_;
    std::string token_;
    std::string windows_;
    StringList cleanup_;
};

// What installing a file record for path does: 1 when it copied, or when
// there was nothing to do.
int InstallFile(const std::string& workDir, const std::string& path) {
    CFileAction action;
    action.path = path;
    ActionResolution resolved;
    ResolveToApply(action, workDir, resolved);
    DWORD error = 0;
    const int status = ApplyAction(action, resolved, error);
    // APPLY_DONE gives 1. APPLY_NOTHING gives 1 only when resolution did not mark the path
    // unresolved. Any other status gives 0.
    return status == APPLY_DONE || (status == APPLY_NOTHING && !resolved.unresolved) ? 1 : 0;
}

TEST_F(FileActions, InstallCopiesThePackageCopyOverTheSystem) {
    // Over an existing file below the Windows folder.
    const std::string dll = "system32\\" + token_ + ".dll";
    const std::string dllTarget = windows_ + dll;
    // Recorded before the old file is written, so a failing assertion still leaves it to TearDown.
    Remember(dllTarget);
    ASSERT_TRUE(WriteFileBytes(dllTarget, "old"));
    Package(kWindows + dll, "new");
    EXPECT_EQ(1, InstallFile(work_, kWindows + dll));
    EXPECT_EQ("new", ReadFileBytes(dllTarget));

    // Into a folder chain that does not exist yet.
    const std::string deep = System("\\a\\b\\c.dat");
    // The token folder is removed after the deep file recorded before it. RemoveTree then takes
    // the whole a\b chain.
    Remember(windows_ + token_);
    Package(Script("\\a\\b\\c.dat"), "deep");
    EXPECT_EQ(1, InstallFile(work_, Script("\\a\\b\\c.dat")));
    EXPECT_EQ("deep", ReadFileBytes(deep));

    // A shortcut onto the desktop, replacing an older one.
    const std::string desktop = GetSpecialFolder(0x0010);  // CSIDL_DESKTOPDIRECTORY
    ASSERT_FALSE(desktop.empty());
    const std::string link = "%Desktop%\\" + token_ + "Game.lnk";
    Remember(desktop + token_ + "Game.lnk");
    ASSERT_TRUE(WriteFileBytes(desktop + token_ + "Game.lnk", "older shortcut"));
    Package(link, "shortcut");
    EXPECT_EQ(1, InstallFile(work_, link));
    EXPECT_EQ("shortcut", ReadFileBytes(desktop + token_ + "Game.lnk"));

    // No package copy: nothing changes.
    const std::string absent = System("absent.dll");
    // With no package copy the call gives 0 and no system file appears.
    EXPECT_EQ(0, InstallFile(work_, Script("absent.dll")));
    EXPECT_FALSE(Exists(absent));
}

TEST_F(FileActions, PathsBelowTheWorkFolderAreLeftAlone) {
    // A path inside the work folder: install leaves it uncreated, and collect answers 1 but keeps
    // the package copy as it was.
    const std::string inside = work_ + "\\sub\\x.txt";
    Package(inside, "package");
    EXPECT_EQ(1, InstallFile(work_, inside));
    EXPECT_FALSE(Exists(inside));
    ASSERT_TRUE(CreateDirectories(work_ + "\\sub"));
    ASSERT_TRUE(WriteFileBytes(inside, "system"));
    EXPECT_EQ(1, CollectFile(work_, inside));
    EXPECT_EQ("package", ReadFileBytes(GetPackagePath(work_, inside)));

    // A sibling folder whose name merely starts like the work folder is not
    // below it.
    const std::string sibling = work_ + "2";
    // Outside the work folder, so TearDown's RemoveTree of work_ would not reach it.
    Remember(sibling);
    Package(sibling + "\\x.txt", "sibling");
    EXPECT_EQ(1, InstallFile(work_, sibling + "\\x.txt"));
    EXPECT_EQ("sibling", ReadFileBytes(sibling + "\\x.txt"));
}

TEST_F(FileActions, CollectCopiesSystemFilesIntoThePackage) {
    const std::string dll = System("c.dll");
    ASSERT_TRUE(WriteFileBytes(dll, "system copy"));
    CFileAction file;
    file.path = Script("c.dll");
    // The action's own Collect answers 0 even though the copy is made. CollectFile answers 1 for
    // the same kind of copy below.
    EXPECT_EQ(0, file.Collect(work_));
    EXPECT_EQ("system copy", ReadFileBytes(GetPackagePath(work_, file.path)));
    // The macro text stays as a folder name under the package root. Token dep_7_3 gives
    // PackageRoot()\%Windows%\dep_7_3c.dll.
    EXPECT_EQ(PackageRoot() + "\\%Windows%\\" + token_ + "c.dll",
              GetPackagePath(work_, file.path));

    // An existing package copy is replaced.
    ASSERT_TRUE(WriteFileBytes(dll, "newer"));
    EXPECT_EQ(1, CollectFile(work_, file.path));
    EXPECT_EQ("newer", ReadFileBytes(GetPackagePath(work_, file.path)));
}

TEST_F(FileActions, CollectSkipsShortcutsDirectoriesAndAbsentFiles) {
    const std::string link = System("Game.lnk");
    ASSERT_TRUE(WriteFileBytes(link, "shortcut"));
    CFileExAction shortcut;
    shortcut.path = Script("Game.lnk");
    CFileExRawAction raw;
    raw.path = Script("Game.lnk");
    // Both extended file kinds skip a shortcut, even one that exists.
    EXPECT_EQ(0, shortcut.Collect(work_));
    EXPECT_EQ(0, raw.Collect(work_));

    const std::string dir = System("dir");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_EQ(0, CollectFile(work_, Script("dir")));
    EXPECT_EQ(0, CollectFile(work_, Script("absent.dll")));
    CDirectoryAction directory;
    directory.path = Script("dir");
    EXPECT_EQ(0, directory.Collect(work_));

    // Nothing was copied, and no package folder was made for it.
    EXPECT_FALSE(Exists(PackageRoot()));
}

TEST_F(FileActions, DirectoriesAreCreatedOneLevelOnly) {
    CDirectoryAction made;
    made.path = Script("made");
    const std::string madeDir = System("made");
    // Install creates only the last level and answers 0 both when it made the folder and when the
    // folder was already there.
    EXPECT_EQ(0, made.Install(work_));
    EXPECT_TRUE(Exists(madeDir));
    EXPECT_EQ(0, made.Install(work_));  // already there: nothing to see

    CDirectoryAction orphan;
    orphan.path = Script("missing\\child");
    // Only recorded for cleanup, in case the parent gets made after all.
    System("missing");
    // The parent is missing, so nothing is created. The result is left unchecked.
    orphan.Install(work_);
    EXPECT_FALSE(Exists(windows_ + token_ + "missing"));
}

TEST_F(FileActions, Uninstall) {
    struct Case {
        const char* name;
        std::unique_ptr<CDeployAction> action;
        std::string target;  // created before, checked after
        bool directory;
        bool gone;
    };
    // The path goes to whichever of the two record kinds the action is. An action of neither kind
    // keeps its path unset.
    auto withPath = [](CDeployAction* action, const std::string& path) {
        if (auto* text = dynamic_cast<CTextRecord*>(action))
            text->path = path;
        else if (auto* ex = dynamic_cast<CFileExAction*>(action))
            ex->path = path;
        return std::unique_ptr<CDeployAction>(action);
    };
    Case cases[] = {
        {"file, expanded", withPath(new CFileAction(), Script("u4.txt")), System("u4.txt"), false,
         true},
        {"file ex, expanded", withPath(new CFileExAction(), Script("u6.txt")), System("u6.txt"),
         false, true},
        {"raw, its macro expanded", withPath(new CFileExRawAction(), Script("u8.txt")),
         System("u8.txt"), false, true},
        {"raw, plain path", withPath(new CFileExRawAction(), work_ + "\\u8.txt"),
         work_ + "\\u8.txt", false, true},
        {"empty directory", withPath(new CDirectoryAction(), Script("u9")), System("u9"), true,
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.directory) {
            ASSERT_TRUE(CreateDirectoryA(c.target.c_str(), nullptr));
        } else {
            ASSERT_TRUE(WriteFileBytes(c.target, "x"));
        }
        // Every kind answers 0 from Uninstall, whether or not it removed the target.
        EXPECT_EQ(0, c.action->Uninstall(work_));
        EXPECT_EQ(!c.gone, Exists(c.target));
    }

    // A directory that still holds something stays.
    const std::string full = System("full");
    ASSERT_TRUE(CreateDirectoryA(full.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(full + "\\keep.txt", "x"));
    CDirectoryAction directory;
    directory.path = Script("full");
    // The result is not checked; only the folder's content surviving is.
    directory.Uninstall(work_);
    EXPECT_TRUE(Exists(full + "\\keep.txt"));
}

TEST_F(FileActions, EngineFactoryMakesTheClassOfEachType) {
    CDeployEngine engine;
    struct Case {
        int type;
        const std::type_info* made;  // null: no object
    };
    // Ids 0, 5, 7, 13 and 255 make no object. The others make one class each.
    const Case cases[] = {
        {0, nullptr},
        {1, &typeid(CRegKeyAction)},
        {2, &typeid(CRegKeyRefAction)},
        {3, &typeid(CRegValueAction)},
        {4, &typeid(CFileAction)},
        {5, nullptr},
        {6, &typeid(CFileExAction)},
        {7, nullptr},
        {8, &typeid(CFileExRawAction)},
        {9, &typeid(CDirectoryAction)},
        {10, &typeid(CRegsvrCommandAction)},
        {11, &typeid(CServiceAction)},
        {12, &typeid(CDllRegisterAction)},
        {13, nullptr},
        {255, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A record holding only the base fields, so only its type id steers the factory.
        CDeployAction probe(static_cast<uint8_t>(c.type));
        std::string record = testscript::Record(probe);
        std::unique_ptr<CSerializable> object = engine.CreateObject(
            reinterpret_cast<const unsigned char*>(record.data()), static_cast<int>(record.size()));
        if (!c.made) {
            EXPECT_EQ(nullptr, object);
            continue;
        }
        ASSERT_NE(nullptr, object);
        const CSerializable& made = *object;
        EXPECT_EQ(*c.made, typeid(made));
        // The made object keeps the type id it was read with.
        EXPECT_EQ(c.type, static_cast<CDeployAction&>(*object).typeId);
    }
    // Too short to hold a type id.
    EXPECT_EQ(nullptr, engine.CreateObject(reinterpret_cast<const unsigned char*>("\0\0"), 2));
}

TEST_F(FileActions, EngineRunsTheScriptInFileOrder) {
    // Directories are made one level at a time, so only file order makes
    // the whole chain.
    ScriptBuilder inOrder;
    // Each Directory record makes one level. Only a parent written before its child gets the whole
    // chain.
    inOrder.Directory(Script("e")).Directory(Script("e\\f")).Directory(Script("e\\f\\g"));
    ScriptBuilder reversed;
    reversed.Directory(Script("r\\s\\t")).Directory(Script("r\\s")).Directory(Script("r"));
    Remember(windows_ + token_ + "e");
    Remember(windows_ + token_ + "r");
    ASSERT_TRUE(CreateDirectories(PackageRoot()));
    const std::string scriptFile = PackageRoot() + "\\reg.lorn";

    CDeployEngine engine;
    ASSERT_TRUE(inOrder.WriteTo(scriptFile));
    // Deploy reads the script at PackageRoot()\reg.lorn.
    engine.Deploy(work_);
    EXPECT_EQ(3u, engine.GetActions().Count());
    EXPECT_TRUE(Exists(windows_ + token_ + "e\\f\\g"));

    ASSERT_TRUE(reversed.WriteTo(scriptFile));
    engine.Deploy(work_);
    // Still 3, not 6: the second Deploy on the same engine replaces the first run's actions.
    EXPECT_EQ(3u, engine.GetActions().Count());
    EXPECT_TRUE(Exists(windows_ + token_ + "r"));
    // r\s\t and r\s were tried before r existed, and nothing retries them once r is made.
    EXPECT_FALSE(Exists(windows_ + token_ + "r\\s"));
}

TEST_F(FileActions, EngineTakesTheFolderWithoutATrailingBackslashOnly) {
    EXPECT_EQ(work_ + "\\System32File_2\\reg.lorn", CDeployEngine::ScriptPath(work_));
    // The script path is only appended. A bare drive "C:" gives C:\System32File_2\reg.lorn.
    EXPECT_EQ("C:\\System32File_2\\reg.lorn", CDeployEngine::ScriptPath("C:"));
    ScriptBuilder script;
    script.Directory(Script("made"));
    Remember(windows_ + token_ + "made");
    ASSERT_TRUE(CreateDirectories(PackageRoot()));
    ASSERT_TRUE(script.WriteTo(PackageRoot() + "\\reg.lorn"));
    // Another form is refused, never corrected: no script path, nothing
    // loaded, nothing applied, also of what a load in the right form read.
    for (const std::string& other : {work_ + "\\", std::string()}) {
        SCOPED_TRACE(other);
        EXPECT_EQ("", CDeployEngine::ScriptPath(other));
        CDeployEngine engine;
        EXPECT_EQ(SCRIPT_MISSING, engine.Deploy(other).state);
        EXPECT_EQ(0u, engine.ActionCount());
        // A load in the right form still succeeds. The refused ApplyLoaded below must then apply
        // none of what it read.
        ASSERT_EQ(SCRIPT_LOADED, engine.Load(work_));
        EXPECT_EQ(SCRIPT_MISSING, engine.ApplyLoaded(other).state);
        EXPECT_FALSE(Exists(windows_ + token_ + "made"));
    }
    CDeployEngine engine;
    EXPECT_EQ(SCRIPT_LOADED, engine.Deploy(work_).state);
    EXPECT_TRUE(Exists(windows_ + token_ + "made"));
}

TEST_F(FileActions, EngineRunsNothingFromAFailedLoad) {
    ScriptBuilder script;
    script.Directory(Script("one")).Directory(Script("two")).Directory(Script("three"));
    std::string image = script.Bytes();
    const CSerialList::Objects& records = script.List().GetObjects();
    // The third record's text kind becomes one no reader knows.
    const size_t third = 8 + ObjectSize(*records[0]) + ObjectSize(*records[1]);
    std::string malformed = image;
    malformed[third + 17] = 7;
    const std::string names[] = {"one", "two", "three"};
    // Only recorded for cleanup. The checks below expect none of these folders to appear.
    for (const std::string& name : names)
        System(name);

    struct Case {
        const char* name;
        const std::string* image;  // null: no script file
    };
    const std::string empty = ScriptBuilder().Bytes();
    const Case cases[] = {{"no script", nullptr}, {"third record malformed", &malformed},
                          {"empty list", &empty}};
    ASSERT_TRUE(CreateDirectories(PackageRoot()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scriptFile = PackageRoot() + "\\reg.lorn";
        // Deleted first, so each case sees no script, or only the image written for it.
        DeleteFileA(scriptFile.c_str());
        if (c.image) {
            ASSERT_TRUE(WriteFileBytes(scriptFile, *c.image));
        }
        CDeployEngine engine;
        engine.Deploy(work_);
        // A load that fails anywhere applies nothing, not even the records before the bad one. An
        // empty list loads no action at all.
        EXPECT_EQ(0u, engine.GetActions().Count());
        for (const std::string& name : names)
            EXPECT_FALSE(Exists(windows_ + token_ + name)) << name;
    }
}

TEST_F(FileActions, ScriptProgramWritesWhatTheEncoderWrites) {
    const std::string out = work_ + "\\made.lorn";
    // Each argument is "type:text", with '|' between two texts. The file the program writes is
    // compared byte for byte with ScriptBuilder's encoding of the same records.
    ProcessResult run = RunProcess(
        "\"" + BinDir() + "dep_make_script.exe\" \"" + out +
            "\" \"9:%Windows%\\Lorn\" \"4:%Desktop%\\Game.lnk\" \"6:aux|D:\\y.dll\" "
            "\"1:0x80000002|Software\\Lorn\"",
        work_, 30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    ScriptBuilder expected;
    // Type 1 with root key 0x80000002 and path Software\Lorn, from the argument
    // "1:0x80000002|Software\Lorn".
    std::unique_ptr<CRegKeyAction> key(new CRegKeyAction());
    key->rootKey = 0x80000002u;
    key->keyPath = "Software\\Lorn";
    expected.Directory("%Windows%\\Lorn")
        .File("%Desktop%\\Game.lnk")
        .FileEx("aux", "D:\\y.dll")
        .Add(std::move(key));
    EXPECT_EQ(expected.Bytes(), ReadFileBytes(out));

    // Unknown types and texts of the wrong shape are refused.
    for (const char* bad : {"5:x", "4:a|b", "10:only", "x"}) {
        SCOPED_TRACE(bad);
        run = RunProcess("\"" + BinDir() + "dep_make_script.exe\" \"" + out + "\" " + bad,
                         work_, 30000);
        ASSERT_TRUE(run.finished);
        // Every refused argument ends the program with exit code 2.
        EXPECT_EQ(2u, run.exitCode);
    }
}

}  // namespace
