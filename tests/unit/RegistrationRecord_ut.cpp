// The fingerprint of a script's registrations under HKLM: it holds while
// the script and every library match, and only for its own folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "launch/RegistrationRecord.h"
#include "base/Handles.h"
#include "base/WinText.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "deploy/RegistryActions.h"
#include "fs/FileOps.h"

using namespace testutil;

namespace {

TEST(RegistrationRecord, HoldsWhileTheScriptAndEveryLibraryMatch) {
    const std::string folder = ScratchDir("regrecord");
    const std::string other = ScratchDir("regrecord-other");
    const std::string script = folder + "reg.lorn";
    const std::string a = folder + "a.dll";
    const std::string b = folder + u8"b c \u6D45.dll";  // a blank and a character GBK lacks
    ASSERT_TRUE(WriteFileBytes(script, "script one"));
    ASSERT_TRUE(WriteFileBytes(a, "library a"));
    ASSERT_TRUE(WriteFileBytes(b, "library b"));

    // The libraries a regsvr32 command names: not its switches, not a file
    // that is not there.
    CRegsvrCommandAction command;
    ActionResolution resolved;
    resolved.acts = true;
    resolved.source = "/s \"" + b + "\" /i:x " + a + " " + folder + "missing.dll";
    StringList libraries;
    AddRegisteredLibraries(command, resolved, libraries);
    EXPECT_EQ((StringList{b, a}), libraries);

    // A library record names its library by an absolute path only: a
    // relative one is refused when loaded, wherever it would be found.
    CDllRegisterAction library;
    ActionResolution named;
    named.acts = true;
    named.target = a;
    StringList own;
    AddRegisteredLibraries(library, named, own);
    EXPECT_EQ((StringList{a}), own);
    wchar_t was[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, was);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(folder).c_str()));
    named.target = "a.dll";
    own.clear();
    AddRegisteredLibraries(library, named, own);
    SetCurrentDirectoryW(was);
    EXPECT_TRUE(own.empty()) << "found through the current directory";

    // Done: recorded, the script the same, and each of the record's own
    // libraries the same.
    auto done = [&](const std::string& dir, const StringList& libs) {
        std::string digest;
        EXPECT_TRUE(HashFile(script, digest));
        return RegistrationDone(ReadRecordedRegistrations(dir), digest, libs);
    };
    const RegistrationPrint print = TakeRegistrationPrint(script, libraries);
    ASSERT_EQ(64u, print.script.size());
    EXPECT_FALSE(done(folder, {a}));
    ASSERT_TRUE(RecordRegistrations(folder, print));
    EXPECT_TRUE(done(folder, {a}));
    EXPECT_TRUE(done(folder, {b, a}));
    EXPECT_FALSE(done(other, {a})) << "another game folder";

    // A replaced library undoes only the records that name it.
    ASSERT_TRUE(WriteFileBytes(a, "library A"));
    EXPECT_FALSE(done(folder, {a}));
    EXPECT_TRUE(done(folder, {b}));
    // A library the record does not hold is not done.
    const std::string c = folder + "c.dll";
    ASSERT_TRUE(WriteFileBytes(c, "library c"));
    EXPECT_FALSE(done(folder, {c}));
    // Recorded again as the files are now; then a changed script undoes all.
    ASSERT_TRUE(RecordRegistrations(folder, TakeRegistrationPrint(script, {a, b})));
    EXPECT_TRUE(done(folder, {a}));
    EXPECT_FALSE(done(folder, {c})) << "the new record replaced the old one whole";
    ASSERT_TRUE(WriteFileBytes(script, "script two"));
    EXPECT_FALSE(done(folder, {a}));
    EXPECT_FALSE(done(folder, {b}));

    // The key is the folder's, whatever the case it is written in.
    std::wstring upper = Wide(folder);
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    EXPECT_EQ(RegistrationKeyPath(folder), RegistrationKeyPath(Utf8(upper)));
    RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                           Wide(RegistrationKeyPath(folder)).c_str(), 0, KEY_READ,
                                           key.put()));
    key.reset();
    EXPECT_TRUE(DeleteRegKeyTree(HKEY_LOCAL_MACHINE, RegistrationKeyPath(folder)));
}

}  // namespace
