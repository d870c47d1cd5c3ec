// The package seal on a real folder: which files pass, what a refusal says,
// that a held file cannot change, and the cache's folder.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include "base/ByteString.h"
#include "base/Sha256.h"
#include "base/WinText.h"
#include "common/TestUtil.h"
#include "deploy/PackageLayout.h"
#include "deploy/PackageManifest.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "launch/PackageSeal.h"

using namespace testutil;

namespace {

// Builds the entry a file holding exactly these bytes would have: its path, its byte count and the
// SHA-256 hex of its bytes.
ManifestEntry EntryOf(const std::string& path, const std::string& bytes) {
    ManifestEntry entry;
    entry.path = path;
    entry.size = bytes.size();
    entry.sha256 = Sha256Hex(bytes.data(), bytes.size());
    return entry;
}

// A game folder with two listed files and a manifest; the seal opened as a
// stamped launcher would open it.
class SealFolder {
public:
    // The trailing backslash is removed so paths join with a single "\\"; the manifest bytes are
    // kept so that Open can stamp their hash.
    explicit SealFolder(const std::string& name) : dir(ScratchDir(name)) {
        RemoveTrailingBackslash(dir);
        EXPECT_TRUE(CreateDirectories(dir + "\\redist"));
        EXPECT_TRUE(CreateDirectories(dir + "\\" + PACKAGE_FOLDER));
        EXPECT_TRUE(WriteFileBytes(dir + "\\redist\\setup.exe", "installer bytes"));
        EXPECT_TRUE(WriteFileBytes(dir + "\\lornRun.ini", "[ModuleName]\r\n"));
        manifest = WriteManifest({EntryOf("redist\\setup.exe", "installer bytes"),
                                  EntryOf("lornRun.ini", "[ModuleName]\r\n")});
        EXPECT_TRUE(WriteFileBytes(dir + "\\" + PACKAGE_MANIFEST_PATH, manifest));
    }
    // Stamps the hash of the manifest as built, so the seal stays valid only while the manifest
    // file on disk is unchanged.
    void Open() { seal.OpenWithStamp(dir, STAMP_FILLED, Sha256Hex(manifest.data(), manifest.size())); }

    std::string dir;
    std::string manifest;
    PackageSeal seal;
};

}  // namespace

TEST(PackageSeal, AFileIsTakenOnlyAsTheManifestListsIt) {
    struct Case {
        const char* name;
        const char* file;      // relative to the folder, as looked up
        const char* content;   // written first; null leaves the file as built
        bool taken;
        const char* reason;
    };
    // "another spelling" differs in case and passes through "sub\\.." yet is still taken. A
    // content of "" deletes the file, and null leaves it as built.
    const Case cases[] = {
        {"as built", "redist\\setup.exe", nullptr, true, ""},
        {"another spelling", "REDIST\\sub\\..\\Setup.EXE", nullptr, true, ""},
        {"bytes", "redist\\setup.exe", "installer bytez", false, "(its bytes differ)"},
        {"size", "redist\\setup.exe", "installer", false, "(its size differs)"},
        {"unlisted", "redist\\other.exe", "installer bytes", false, "(the manifest does not list it)"},
        {"missing", "lornRun.ini", "", false, "(missing)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealFolder f(Format("seal_case%d", ++n));
        if (c.content && *c.content) {
            ASSERT_TRUE(WriteFileBytes(f.dir + "\\" + c.file, c.content));
        } else if (c.content) {
            ASSERT_TRUE(DeleteFileW(Wide(f.dir + "\\" + c.file).c_str()));
        }
        f.Open();
        // The manifest is never touched in these cases, so the seal is valid and only the file
        // differs.
        ASSERT_EQ(SEAL_VALID, f.seal.State());
        const std::string path = f.dir + "\\" + c.file;
        std::string why, bytes;
        // Check, Read and Hold must agree in every case; a refusal leaves bytes empty and sets why
        // to "<path> does not match the package (<reason>)".
        EXPECT_EQ(c.taken, f.seal.Check(path, &why));
        EXPECT_EQ(c.taken, f.seal.Read(path, bytes, &why));
        EXPECT_EQ(c.taken, f.seal.Hold(path, &why).valid());
        if (c.taken) {
            EXPECT_EQ("installer bytes", bytes);
        } else {
            EXPECT_TRUE(bytes.empty());
            EXPECT_EQ(path + " does not match the package " + c.reason, why);
        }
    }
}

// Each case rewrites or deletes the same folder's manifest and opens again with the original
// stamp.
TEST(PackageSeal, AManifestThatIsNotTheStampedOneLetsNothingThrough) {
    SealFolder f("seal_broken");
    const std::string setup = f.dir + "\\redist\\setup.exe";
    struct Case {
        const char* name;
        std::string manifest;  // written over the built one; empty deletes it
        const char* problem;
    } cases[] = {
        {"edited", f.manifest + "0000 1 x\r\n", "is not the one the launcher was built with"},
        {"deleted", "", "is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manifest.empty()) {
            ASSERT_TRUE(DeleteFileW(Wide(f.dir + "\\" + PACKAGE_MANIFEST_PATH).c_str()));
        } else {
            ASSERT_TRUE(WriteFileBytes(f.dir + "\\" + PACKAGE_MANIFEST_PATH, c.manifest));
        }
        f.Open();
        EXPECT_EQ(SEAL_BROKEN, f.seal.State());
        std::string why;
        EXPECT_FALSE(f.seal.Check(setup, &why));
        EXPECT_NE(std::string::npos, why.find(c.problem)) << why;
        EXPECT_NE(std::string::npos, f.seal.Describe().find("no file of the package is used with rights"));
    }
    // A launcher without a stamp takes every file as it is.
    f.seal.OpenWithStamp(f.dir, STAMP_EMPTY, std::string());
    EXPECT_EQ(SEAL_UNSTAMPED, f.seal.State());
    std::string bytes;
    // An unlisted file passes, which a valid seal refuses, and why may be null.
    EXPECT_TRUE(f.seal.Check(f.dir + "\\redist\\unlisted.exe", nullptr));
    EXPECT_TRUE(f.seal.Read(setup, bytes, nullptr));
    EXPECT_EQ("installer bytes", bytes);
}

TEST(PackageSeal, AHeldFileCannotBeChangedReplacedOrDeletedUntilLetGo) {
    SealFolder f("seal_hold");
    f.Open();
    const std::string setup = f.dir + "\\redist\\setup.exe";
    const std::wstring wide = Wide(setup);
    {
        FileHandle held = f.seal.Hold(setup, nullptr);
        ASSERT_TRUE(held.valid());
        // The writer fails even though it shares both reading and writing, because the held handle
        // does not allow writes.
        FileHandle writer(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer.valid());
        EXPECT_FALSE(DeleteFileW(wide.c_str()));
        EXPECT_FALSE(MoveFileW(wide.c_str(), Wide(setup + ".old").c_str()));
        // Readers, the loader among them, still open it.
        FileHandle reader(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(reader.valid());
    }
    // The hold ended with the block, so the file can now be deleted.
    EXPECT_TRUE(DeleteFileW(wide.c_str()));
}

TEST(PackageSeal, TheCacheHoldsCheckedCopiesInAProtectedFolderAndGoesAway) {
    SealFolder f("seal_cache");
    f.Open();
    std::string folder;
    {
        PayloadCache cache;
        std::string why;
        // Place copies a file the seal accepts into the cache's folder and returns the copy's
        // path, or an empty string with why set.
        const std::string copy = cache.Place(f.seal, f.dir + "\\redist\\setup.exe", &why);
        ASSERT_FALSE(copy.empty()) << why;
        folder = cache.Folder();
        EXPECT_NE(std::string::npos, folder.find("\\lorn-payload-{")) << folder;
        EXPECT_EQ("installer bytes", ReadFileBytes(copy));
        EXPECT_EQ(std::string::npos, copy.find(f.dir));

        // The folder's access list: SYSTEM and Administrators only. (Wine
        // keeps a file's access list as its Unix mode, without the flag that
        // protects it from inheritance, so that flag is not read here.)
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
                  GetNamedSecurityInfoW(Wide(folder).c_str(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                        &descriptor));
        ASSERT_NE(nullptr, dacl);
        EXPECT_EQ(2u, dacl->AceCount);
        // GetNamedSecurityInfoW returns the descriptor from LocalAlloc, and dacl points into it,
        // so dacl is not used after this.
        LocalFree(descriptor);

        // A file that differs from the manifest is not left in the cache.
        ASSERT_TRUE(WriteFileBytes(f.dir + "\\redist\\setup.exe", "planted bytes!!"));
        EXPECT_TRUE(cache.Place(f.seal, f.dir + "\\redist\\setup.exe", &why).empty());
        EXPECT_NE(std::string::npos, why.find("does not match the package (its bytes differ)"));
        EXPECT_FALSE(Exists(folder + "\\2\\setup.exe"));
    }
    // Destroying the cache at the end of the block removed its folder.
    EXPECT_FALSE(Exists(folder));
}

TEST(PackageSeal, LiesInFolderResolvesThePathAndIgnoresCase) {
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"C:\\Game\\dll\\x.dll", true},
        {"c:\\GAME\\dll\\x.dll", true},
        {"C:\\Game\\..\\Game\\x.dll", true},
        {"C:\\Game2\\x.dll", false},
        {"C:\\Game\\..\\x.dll", false},
        {"C:\\Game", false},
    };
    // "C:\\Game\\..\\x.dll" resolves outside the folder, "C:\\Game2" only shares the prefix, and
    // the folder itself does not count as inside it.
    for (const auto& c : cases)
        EXPECT_EQ(c.inside, LiesInFolder("C:\\Game", c.path)) << c.path;
}
