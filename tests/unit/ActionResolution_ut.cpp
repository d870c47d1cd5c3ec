/*
 * Tests how deploy actions are resolved against the current user's real registry and file system.
 * ResolveForPlan, ResolveForDecision and ResolveToApplyAndLog fill an ActionResolution with facts
 * and a change reason, and ApplyAction carries the action out. The fixture gives each test a key
 * under HKEY_CURRENT_USER named with the process id, plus a scratch folder used as the work path;
 * TearDown deletes the key tree. An EarlierEffects shared across successive resolve calls holds
 * what earlier actions of a plan would make. That is how a value under a key not yet there counts
 * as writable. Checks after resolving confirm that asking changed nothing.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cstring>
#include <memory>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "base/WinText.h"
#include "common/TestUtil.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"

using namespace testutil;

namespace {

// Root key number given to actions; the facts below show it as HKEY_CURRENT_USER.
const unsigned int kHkcu = 0x80000001u;

std::string FactText(const ActionResolution& r, const std::string& label) {
    for (const Fact& f : r.facts)
        if (f.label == label)
            return f.text;
    return "<none>";
}

class ActionResolutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at once from sharing a key.
        base_ = Format("Software\\LornTests\\%lu-resolution", GetCurrentProcessId());
        work_ = ScratchDir("resolve");
        // ScratchDir's path ends in a separator, which dest + "same.txt" below relies on. Dropping
        // it lets work_ + "\\made" form a single separator.
        work_.pop_back();
    }
    // Deletes the whole tree, including keys the tests create under it.
    void TearDown() override { SHDeleteKeyA(HKEY_CURRENT_USER, base_.c_str()); }

    std::string base_;
    std::string work_;
};

TEST_F(ActionResolutionTest, PlanCountsWhatEarlierActionsMakeWithoutMakingIt) {
    CRegKeyAction key;
    key.rootKey = kHkcu;
    key.keyPath = base_ + "\\Game";
    CRegValueAction value;
    value.rootKey = kHkcu;
    value.keyPath = base_ + "\\Game";
    value.valueName = "Path";
    value.valueType = REG_SZ;
    // 12 bytes hold the 10 characters copied below, with two to spare.
    ASSERT_TRUE(value.valueData.New(12, 1));
    memcpy(value.valueData.data, "%WorkPath%", 10);

    // Alone, the value's key is missing: it would not be written.
    ActionResolution alone;
    ResolveForPlan(value, work_, nullptr, alone);
    EXPECT_EQ("no", FactText(alone, "writes"));
    EXPECT_EQ("HKEY_CURRENT_USER\\" + base_ + "\\Game (missing)", FactText(alone, "key"));
    // The data fact shows %WorkPath% replaced by work_.
    EXPECT_EQ(work_, FactText(alone, "data"));

    // After the key record of the same plan it would.
    EarlierEffects earlier;
    ActionResolution made, after;
    // The key record must go first with the same earlier, so the value sees the key that record
    // would create.
    ResolveForPlan(key, work_, &earlier, made);
    ResolveForPlan(value, work_, &earlier, after);
    EXPECT_EQ("HKEY_CURRENT_USER\\" + base_ + "\\Game (missing)", FactText(made, "creates key"));
    EXPECT_EQ("HKEY_CURRENT_USER\\" + base_ + "\\Game (created by an earlier action)",
              FactText(after, "key"));
    EXPECT_EQ("yes", FactText(after, "writes"));

    RegKey probe;
    // Resolving made nothing: not even base_ exists afterwards.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, base_.c_str(), 0, KEY_READ, probe.put()))
        << "resolving created the key";
}

TEST_F(ActionResolutionTest, ApplyReportsDoneNothingAndTheFailure) {
    CRegValueAction orphan;
    orphan.rootKey = kHkcu;
    orphan.keyPath = base_ + "\\Absent";
    orphan.valueType = REG_DWORD;
    ASSERT_TRUE(orphan.valueData.New(4, 1));

    CDirectoryAction dir;
    dir.path = work_ + "\\made";

    CRegsvrCommandAction noRegsvr;
    // The program isn't regsvr32, so applying has nothing to do.
    noRegsvr.program = "notepad.exe";
    noRegsvr.parameters = "/s x.dll";

    struct Step {
        const char* name;
        const CDeployAction* action;
        int status;
        DWORD error;
    };
    // The directory appears twice: the second step finds what the first made, so the order
    // matters.
    const Step steps[] = {
        {"value under a missing key", &orphan, APPLY_FAILED, ERROR_FILE_NOT_FOUND},
        {"new directory", &dir, APPLY_DONE, 0},
        {"the same directory again", &dir, APPLY_ALREADY, 0},
        {"command without regsvr32", &noRegsvr, APPLY_NOTHING, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ActionResolution resolved;
        ResolveToApplyAndLog(*s.action, work_, resolved);
        // Any value but the expected one would show that ApplyAction left error unset, even on
        // success.
        DWORD error = 12345;
        EXPECT_EQ(s.status, ApplyAction(*s.action, resolved, error));
        EXPECT_EQ(s.error, error);
    }
    // The directory was really made by applying.
    EXPECT_TRUE(PathIsDirectoryA((work_ + "\\made").c_str()));
}

}  // namespace

namespace {

TEST_F(ActionResolutionTest, ChangesNamesWhatApplyingWouldChangeAndTouchesNothing) {
    // The machine: a key with one value as the record says and one not; a
    // destination file equal to its package copy and one that differs; one
    // directory there.
    const std::string key = base_ + "\\Here";
    RegKey made;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, made.put(), nullptr));
    const std::wstring work = Wide(work_);
    // "Same" holds work_, which is what "%WorkPath%" resolves to, so that record matches. The size
    // counts the terminating NUL, in bytes.
    RegSetValueExW(made.get(), L"Same", 0, REG_SZ, reinterpret_cast<const BYTE*>(work.c_str()),
                   static_cast<DWORD>((work.size() + 1) * 2));
    // 4 bytes: "x" and its NUL, as UTF-16.
    RegSetValueExW(made.get(), L"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    const std::string dest = ScratchDir("resolve-dest");
    for (const char* name : {"same.txt", "other.txt", "absent.txt"}) {
        // Package copies are made for all three names, so "absent.txt" has a copy but no
        // destination file.
        const std::string copy = GetPackagePath(work_, dest + name);
        ASSERT_TRUE(CreateDirectories(GetFileDir(copy)));
        ASSERT_TRUE(WriteFileBytes(copy, "package copy"));
    }
    ASSERT_TRUE(WriteFileBytes(dest + "same.txt", "package copy"));
    // Same length as the copy, differing in the last byte only, so a size check alone can't tell
    // them apart.
    ASSERT_TRUE(WriteFileBytes(dest + "other.txt", "package cop!"));
    ASSERT_TRUE(CreateDirectoryW(Wide(dest + "there").c_str(), nullptr));

    auto value = [&](const char* name, const char* text, DWORD type) {
        std::unique_ptr<CRegValueAction> v(new CRegValueAction());
        v->rootKey = kHkcu;
        v->keyPath = key;
        v->valueName = name;
        v->valueType = type;
        // strlen + 1 bytes are reserved, and the text is copied without its terminator.
        EXPECT_TRUE(v->valueData.New(static_cast<uint32_t>(strlen(text) + 1), 1));
        memcpy(v->valueData.data, text, strlen(text));
        return v;
    };
    auto keyRecord = [&](const std::string& path) {
        std::unique_ptr<CRegKeyAction> k(new CRegKeyAction());
        k->rootKey = kHkcu;
        k->keyPath = path;
        return k;
    };
    auto file = [&](const std::string& path) {
        std::unique_ptr<CFileAction> f(new CFileAction());
        f->path = path;
        return f;
    };
    auto dir = [&](const std::string& path) {
        std::unique_ptr<CDirectoryAction> d(new CDirectoryAction());
        d->path = path;
        return d;
    };
    auto service = [&](const std::string& name) {
        std::unique_ptr<CServiceAction> s(new CServiceAction());
        s->serviceName = name;
        return s;
    };

    struct Case {
        const char* name;
        std::unique_ptr<CDeployAction> action;
        const char* change;  // null: nothing would change
    };
    // Same data stored as REG_EXPAND_SZ counts as differing. A file with no package copy, a file
    // inside the work folder and a directory whose parent is missing all name no change. RpcSs is
    // expected to exist on the machine.
    Case cases[] = {
        {"key there", keyRecord(key), nullptr},
        {"key missing", keyRecord(key + "\\New"), "the key is missing"},
        {"value as the record says", value("Same", "%WorkPath%", REG_SZ), nullptr},
        {"value differs", value("Other", "y", REG_SZ), "the value is missing or differs"},
        {"value of another type", value("Same", "%WorkPath%", REG_EXPAND_SZ),
         "the value is missing or differs"},
        {"value missing", value("Absent", "y", REG_SZ), "the value is missing or differs"},
        // Its key is missing and nothing makes it: no run could write it.
        {"value under a missing key", nullptr, nullptr},
        {"file equal to its copy", file(dest + "same.txt"), nullptr},
        {"file differs", file(dest + "other.txt"),
         "the file is missing or differs from its package copy"},
        {"file missing", file(dest + "absent.txt"),
         "the file is missing or differs from its package copy"},
        {"file without a package copy", file(dest + "nocopy.txt"), nullptr},
        {"file inside the game folder", file(work_ + "\\inside.txt"), nullptr},
        {"directory there", dir(dest + "there"), nullptr},
        {"directory missing", dir(dest + "new"), "the directory is missing"},
        {"directory whose parent is missing", dir(dest + "none\\new"), nullptr},
        {"service missing", service(Format("LornNoSuchService%lu", GetCurrentProcessId())),
         "the service is missing"},
        {"service there", service("RpcSs"), nullptr},
    };
    {
        // Filled after the array because its key path differs from the one the value lambda sets.
        // Index 6 must stay on "value under a missing key".
        std::unique_ptr<CRegValueAction> orphan = value("V", "y", REG_SZ);
        orphan->keyPath = base_ + "\\Nowhere";
        cases[6].action = std::move(orphan);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActionResolution resolved;
        ResolveForDecision(*c.action, work_, nullptr, resolved);
        EXPECT_STREQ(c.change, resolved.change);
        // A plan names no change.
        ActionResolution facts;
        ResolveForPlan(*c.action, work_, nullptr, facts);
        // Plan resolution never names a change, whatever the machine holds.
        EXPECT_EQ(nullptr, facts.change);
    }
    // An earlier record's key makes the value's change its own reason.
    EarlierEffects earlier;
    ActionResolution newKey, newValue;
    std::unique_ptr<CRegValueAction> under = value("V", "y", REG_SZ);
    under->keyPath = key + "\\New";
    // The key record goes first with the shared earlier, so the value under the key it would make
    // gets the narrower reason.
    ResolveForDecision(*keyRecord(key + "\\New"), work_, &earlier, newKey);
    ResolveForDecision(*under, work_, &earlier, newValue);
    EXPECT_STREQ("the value is missing", newValue.change);

    // Nothing was made or changed by asking.
    EXPECT_FALSE(PathIsDirectoryW(Wide(dest + "new").c_str()));
    EXPECT_FALSE(Exists(dest + "absent.txt"));
    EXPECT_EQ("package cop!", ReadFileBytes(dest + "other.txt"));
    RegKey probe;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, (key + "\\New").c_str(), 0, KEY_READ,
                                           probe.put()));
}

}  // namespace
