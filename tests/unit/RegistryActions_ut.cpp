#include <windows.h>

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteString.h"
#include "base/Gbk.h"
#include "base/Handles.h"
#include "base/WinText.h"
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
    // Through the wide API, so that a subkey whose name has no ANSI form goes too.
    void TearDown() override { SHDeleteKeyW(HKEY_CURRENT_USER, Wide(base_).c_str()); }


    bool KeyExists(const std::string& path) {
        RegKey key;
        return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) ==
               ERROR_SUCCESS;
    }
    void MakeKey(const std::string& path) {
        RegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), key.put()));
    }
    bool WideKeyExists(const std::wstring& path) {
        RegKey key;
        return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) ==
               ERROR_SUCCESS;
    }
    void MakeWideKey(const std::wstring& path) {
        RegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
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
    // The effect itself takes UTF-8.
    EXPECT_TRUE(CreateRegKeyPath(HKEY_CURRENT_USER, Utf8FromGbk(base_ + "\\A\\" + middle + "\\B\\C")));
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

// A tree delete on a thread of its own, so that a delete that never ends
// fails the test instead of hanging the run.
struct TreeDelete {
    std::string path;
    bool result;
};

DWORD WINAPI RunTreeDelete(void* parameter) {
    TreeDelete* job = static_cast<TreeDelete*>(parameter);
    job->result = DeleteRegKeyTree(HKEY_CURRENT_USER, job->path);
    return 0;
}

// False when the delete is still running after timeoutMs; it is left to
// run, and its job is never freed.
bool DeleteTreeWithin(const std::string& path, DWORD timeoutMs, bool& result) {
    std::unique_ptr<TreeDelete> job(new TreeDelete{path, false});
    Handle thread(CreateThread(nullptr, 0, &RunTreeDelete, job.get(), 0, nullptr));
    if (!thread) {
        ADD_FAILURE() << "CreateThread failed: " << GetLastError();
        return false;
    }
    if (WaitForSingleObject(thread.get(), timeoutMs) != WAIT_OBJECT_0) {
        job.release();
        return false;
    }
    result = job->result;
    return true;
}

TEST_F(RegistryActionsTest, TreeDeleteAlwaysEnds) {
    // U+0E01 has no GBK form; the delete names every subkey in UTF-16.
    const std::wstring thai(1, L'\x0E01');
    {
        char bytes[8] = {};
        BOOL defaulted = FALSE;
        WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, thai.c_str(), 1, bytes, sizeof(bytes),
                            nullptr, &defaulted);
        ASSERT_TRUE(defaulted);
    }
    // Double-byte characters whose trail byte is 0x5C, each with a GBK form.
    const std::string shallow = "\x9C\x5C";  // U+6DFA
    const std::string sincere = "\xD5\x5C";  // U+8AA0
    const std::string words = "\xB2\xE2\xCA\xD4";  // U+6D4B U+8BD5
    for (const std::string& c : {shallow, sincere}) {
        WCHAR wide[2] = {};
        ASSERT_EQ(1, MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, c.data(), 2, wide, 2));
    }

    struct Case {
        const char* name;
        std::vector<std::string> keys;  // GBK, made through the ANSI API
        std::wstring wideKey;           // made through the wide API, if any
        std::string target;             // the key to delete
        bool deleted;                   // the result, and whether target is gone
        std::vector<std::string> kept;  // keys that are left either way
    };
    const Case cases[] = {
        {"a subkey without a GBK name",
         {"\\T\\a\\x", "\\T\\b"},
         L"\\T\\b\\k" + thai,
         "\\T",
         true,
         {}},
        {"a path ending in a trail byte 0x5C",
         {"\\T\\" + shallow + "\\sub\\deeper", "\\T\\" + shallow + "\\" + sincere},
         L"",
         "\\T\\" + shallow,
         true,
         {"\\T"}},
        {"GBK names on several levels",
         {"\\T\\" + words + "\\" + sincere + "\\" + shallow, "\\T\\" + sincere + "\\a",
          "\\T\\b\\c\\d\\e"},
         L"",
         "\\T",
         true,
         {}},
    };
    const DWORD kEndsWithinMs = 3000;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A case of its own, so that a delete left running touches no other.
        const std::string top = base_ + Format("\\%u", static_cast<unsigned>(i));
        for (const std::string& key : c.keys)
            MakeKey(top + key);
        if (!c.wideKey.empty())
            MakeWideKey(Wide(top) + c.wideKey);

        bool result = !c.deleted;
        if (!DeleteTreeWithin(Utf8FromGbk(top + c.target), kEndsWithinMs, result)) {
            ADD_FAILURE() << "still running after " << kEndsWithinMs << " ms";
            continue;
        }
        EXPECT_EQ(c.deleted, result);
        EXPECT_EQ(c.deleted, !KeyExists(top + c.target));
        for (const std::string& key : c.kept)
            EXPECT_TRUE(KeyExists(top + key)) << key;
        if (!c.wideKey.empty() && !c.deleted) {
            EXPECT_TRUE(WideKeyExists(Wide(top) + c.wideKey));
        }
    }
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

TEST_F(RegistryActionsTest, ValueTheRegistryRefusesIsAFailure) {
    // One character more than a value name may have.
    const std::string key = base_ + "\\Refused";
    MakeKey(key);
    const std::string name(16384, 'n');
    struct Case {
        const char* what;
        DWORD type;
        std::string data;
        bool uninstall;
    };
    const Case cases[] = {
        {"string", REG_SZ, std::string("x\0", 2), false},
        {"raw", REG_DWORD, std::string("\x01\x00\x00\x00", 4), false},
        {"old data", REG_SZ, std::string("x\0", 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRegValueAction action;
        action.rootKey = kHkcu;
        action.keyPath = key;
        action.valueName = name;
        if (c.uninstall) {
            action.oldType = c.type;
            SetBuffer(action.oldData, c.data);
            EXPECT_EQ(0, action.Uninstall("C:\\Game"));
        } else {
            action.valueType = c.type;
            SetBuffer(action.valueData, c.data);
            EXPECT_EQ(0, action.Install("C:\\Game"));
        }
        RegKey opened;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, opened.put()));
        DWORD values = 1;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(opened.get(), nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, &values, nullptr, nullptr,
                                                  nullptr, nullptr));
        EXPECT_EQ(0u, values);
    }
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
