#include <windows.h>

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cstring>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "deploy/DeployAction.h"
#include "deploy/RegistryActions.h"
#include "fs/PathUtil.h"

namespace {

const unsigned int kHkcu = 0x80000001u;  // HKEY_CURRENT_USER as a record stores it

// A scratch key below HKCU\Software\LornTests, removed afterwards.
class RegistryActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = Format("Software\\LornTests\\%lu-%s", GetCurrentProcessId(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { SHDeleteKeyA(HKEY_CURRENT_USER, base_.c_str()); }

    bool KeyExists(const std::string& path) {
        RegKey key;
        return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) ==
               ERROR_SUCCESS;
    }
    void MakeKey(const std::string& path) {
        RegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), key.put()));
    }
    // The value's type and bytes, or false when it is absent.
    bool ReadValue(const std::string& path, const std::string& name, DWORD& type,
                   std::string& bytes) {
        RegKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            return false;
        char buffer[1024];
        DWORD size = sizeof(buffer);
        if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return false;
        bytes.assign(buffer, size);
        return true;
    }

    std::string base_;
};

void SetBuffer(CDataBuf& buffer, const std::string& bytes) {
    if (bytes.empty())
        return;  // a constructed buffer is already empty
    ASSERT_TRUE(buffer.New(static_cast<unsigned int>(bytes.size()), 0));
    memcpy(buffer.data, bytes.data(), bytes.size());
}

TEST_F(RegistryActionsTest, KeyPathIsCreatedLevelByLevel) {
    // The middle level is one GBK character whose trail byte is a backslash:
    // it must stay one key name, not split in two.
    const std::string middle = "\xD5\x5C";
    CRegKeyAction action;
    action.rootKey = kHkcu;
    action.keyPath = base_ + "\\A\\" + middle + "\\B";
    EXPECT_EQ(1, action.Install("C:\\Game"));
    EXPECT_TRUE(KeyExists(base_ + "\\A\\" + middle + "\\B"));

    RegKey a;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, (base_ + "\\A").c_str(), 0, KEY_READ, a.put()));
    char name[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(a.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(middle, std::string(name));
    size = MAX_PATH;
    EXPECT_NE(ERROR_SUCCESS, RegEnumKeyExA(a.get(), 1, name, &size, nullptr, nullptr, nullptr, nullptr));

    // Existing levels are simply opened again.
    EXPECT_TRUE(CreateRegKeyPath(HKEY_CURRENT_USER, base_ + "\\A\\" + middle + "\\B\\C"));
    EXPECT_TRUE(CreateRegKeyPath(HKEY_CURRENT_USER, ""));
    // A root that is no key stops at the first level.
    EXPECT_FALSE(CreateRegKeyPath(RootKeyFromRecord(0x12345678u), "Software\\X"));
}

TEST_F(RegistryActionsTest, TreeIsDeletedWhole) {
    MakeKey(base_ + "\\T\\a\\deep\\er");
    MakeKey(base_ + "\\T\\b");
    {
        RegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, (base_ + "\\T\\a").c_str(), key.put()));
        RegSetValueExA(key.get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    }
    CRegKeyAction action;
    action.rootKey = kHkcu;
    action.keyPath = base_ + "\\T";
    EXPECT_EQ(1, action.Uninstall("C:\\Game"));
    EXPECT_FALSE(KeyExists(base_ + "\\T"));
    EXPECT_TRUE(KeyExists(base_));

    // Gone already: still a success.
    EXPECT_TRUE(DeleteRegKeyTree(HKEY_CURRENT_USER, base_ + "\\T"));
    // A trailing backslash on the path is accepted.
    MakeKey(base_ + "\\U\\x");
    EXPECT_TRUE(DeleteRegKeyTree(HKEY_CURRENT_USER, base_ + "\\U\\"));
    EXPECT_FALSE(KeyExists(base_ + "\\U"));
}

TEST_F(RegistryActionsTest, TreeTooLongForTheBufferFailsCleanly) {
    // Three levels of 200-character names, each created below the last:
    // the deepest full name is longer than the working buffer.
    const std::string level(200, 'k');
    const std::string top = base_ + "\\Long";
    MakeKey(top);
    RegKey parent;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, top.c_str(), 0, KEY_ALL_ACCESS, parent.put()));
    for (int i = 0; i < 3; ++i) {
        RegKey child;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(parent.get(), level.c_str(), child.put()));
        parent = std::move(child);
    }
    parent.reset();
    EXPECT_FALSE(DeleteRegKeyTree(HKEY_CURRENT_USER, top));
    // The branch stays: nothing above the failure was deleted.
    RegKey topKey, first;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, top.c_str(), 0, KEY_READ, topKey.put()));
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(topKey.get(), level.c_str(), 0, KEY_READ, first.put()));

    // A path that alone does not fit.
    EXPECT_FALSE(DeleteRegKeyTree(HKEY_CURRENT_USER, std::string(REG_TREE_BUFFER_CHARS, 'p')));
}

TEST_F(RegistryActionsTest, ValuesAreWrittenByType) {
    const std::string key = base_ + "\\Values";
    MakeKey(key);
    const std::string workDir = "C:\\Game";
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        std::string expected;  // bytes read back
    };
    const Case cases[] = {
        {"windows", REG_SZ, std::string("%Windows%\\notepad.exe\0", 22),
         GetWindowsDir() + "notepad.exe" + std::string(1, '\0')},
        {"work", REG_SZ, std::string("%WorkPath%\\Game.exe\0", 20),
         workDir + "\\Game.exe" + std::string(1, '\0')},
        {"unterminated", REG_EXPAND_SZ, "plain", std::string("plain\0", 6)},
        {"empty", REG_SZ, "", std::string(1, '\0')},
        {"multi", REG_MULTI_SZ, std::string("first\0second\0\0", 14), std::string("first\0", 6)},
        {"dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4), std::string("\x01\x02\x03\x04", 4)},
        {"binary", REG_BINARY, std::string("\x00\xFF\x00\x10\x5C", 5),
         std::string("\x00\xFF\x00\x10\x5C", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRegValueAction action;
        action.rootKey = kHkcu;
        action.keyPath = key;
        action.valueName = c.name;
        action.valueType = c.type;
        SetBuffer(action.valueData, c.data);
        EXPECT_EQ(1, action.Install(workDir));
        DWORD type = 0;
        std::string bytes;
        ASSERT_TRUE(ReadValue(key, c.name, type, bytes));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.expected, bytes);
    }
}

TEST_F(RegistryActionsTest, ValueUnderAMissingKeyWritesNothing) {
    CRegValueAction action;
    action.rootKey = kHkcu;
    action.keyPath = base_ + "\\Missing";
    action.valueName = "v";
    action.valueType = REG_SZ;
    SetBuffer(action.valueData, std::string("x\0", 2));
    EXPECT_EQ(0, action.Install("C:\\Game"));
    action.valueType = REG_DWORD;
    SetBuffer(action.valueData, std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(0, action.Install("C:\\Game"));
    EXPECT_FALSE(KeyExists(base_ + "\\Missing"));
}

TEST_F(RegistryActionsTest, UninstallWritesTheOldDataAsStored) {
    const std::string key = base_ + "\\Old";
    MakeKey(key);
    CRegValueAction action;
    action.rootKey = kHkcu;
    action.keyPath = key;
    action.valueName = "v";
    action.valueType = REG_DWORD;
    SetBuffer(action.valueData, std::string("\x07\x00\x00\x00", 4));
    action.oldType = REG_SZ;
    SetBuffer(action.oldData, std::string("%Windows%\\old\0", 14));
    ASSERT_EQ(1, action.Install("C:\\Game"));
    EXPECT_EQ(1, action.Uninstall("C:\\Game"));
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(ReadValue(key, "v", type, bytes));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(std::string("%Windows%\\old\0", 14), bytes);  // no expansion
}

TEST_F(RegistryActionsTest, KeyReferenceNeverTouchesTheRegistry) {
    MakeKey(base_ + "\\Kept");
    CRegKeyRefAction kept;
    kept.rootKey = kHkcu;
    kept.keyPath = base_ + "\\Kept";
    CRegKeyRefAction absent;
    absent.rootKey = kHkcu;
    absent.keyPath = base_ + "\\NotMade";
    for (CRegKeyRefAction* action : {&kept, &absent}) {
        action->Install("C:\\Game");
        action->Uninstall("C:\\Game");
        action->Collect("C:\\Game");
    }
    EXPECT_TRUE(KeyExists(base_ + "\\Kept"));
    EXPECT_FALSE(KeyExists(base_ + "\\NotMade"));
}

}  // namespace
