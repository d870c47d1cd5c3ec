#include <windows.h>

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cstring>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "common/TestUtil.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"

using namespace testutil;

namespace {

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
        base_ = Format("Software\\LornTests\\%lu-resolution", GetCurrentProcessId());
        work_ = ScratchDir("resolve");
        work_.pop_back();
    }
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
    ASSERT_TRUE(value.valueData.New(12, 1));
    memcpy(value.valueData.data, "%WorkPath%", 10);

    // Alone, the value's key is missing: it would not be written.
    ActionResolution alone;
    ResolveAction(value, work_, RESOLVE_FACTS, nullptr, alone);
    EXPECT_EQ("no", FactText(alone, "writes"));
    EXPECT_EQ("HKEY_CURRENT_USER\\" + base_ + "\\Game (missing)", FactText(alone, "key"));
    EXPECT_EQ(work_, FactText(alone, "data"));

    // After the key record of the same plan it would.
    EarlierEffects earlier;
    ActionResolution made, after;
    ResolveAction(key, work_, RESOLVE_FACTS, &earlier, made);
    ResolveAction(value, work_, RESOLVE_FACTS, &earlier, after);
    EXPECT_EQ("HKEY_CURRENT_USER\\" + base_ + "\\Game (missing)", FactText(made, "creates key"));
    EXPECT_EQ("HKEY_CURRENT_USER\\" + base_ + "\\Game (created by an earlier action)",
              FactText(after, "key"));
    EXPECT_EQ("yes", FactText(after, "writes"));

    RegKey probe;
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
    noRegsvr.program = "notepad.exe";
    noRegsvr.parameters = "/s x.dll";

    struct Step {
        const char* name;
        const CDeployAction* action;
        int status;
        DWORD error;
    };
    const Step steps[] = {
        {"value under a missing key", &orphan, APPLY_FAILED, ERROR_FILE_NOT_FOUND},
        {"new directory", &dir, APPLY_DONE, 0},
        {"the same directory again", &dir, APPLY_ALREADY, 0},
        {"command without regsvr32", &noRegsvr, APPLY_NOTHING, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ActionResolution resolved;
        ResolveAction(*s.action, work_, RESOLVE_INSTALL | RESOLVE_FACTS, nullptr, resolved);
        DWORD error = 12345;
        EXPECT_EQ(s.status, ApplyAction(*s.action, resolved, error));
        EXPECT_EQ(s.error, error);
    }
    EXPECT_TRUE(PathIsDirectoryA((work_ + "\\made").c_str()));
}

}  // namespace
