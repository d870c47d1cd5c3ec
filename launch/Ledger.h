// The ledger: what the launcher changed on this machine for one game folder,
// so that /uninstall takes back exactly that and nothing of anyone else's.
// A process with rights records each change as it makes it, so a launch
// ended half way leaves a true ledger; a record applied again adds nothing
// it did not change again.
//
// The key: HKLM\SOFTWARE\<the launcher's settings key>\Ledger\<the same
// digest of the folder as its registration record>, holding "Folder" (the
// folder's path, with its trailing backslash) and one REG_MULTI_SZ value per
// change, named by its number in the order made ("00001"). Each string of
// a change is "field=text", the first "kind=..." (UTF-8 here; the registry
// keeps UTF-16):
//   key      root (hex), path: a key that was not there and was created
//   value    root, key, name, had (1/0), type, data (hex): a value as it
//            was before the first change (had=0: it was not there)
//   file     path, sha256 (of what was placed last), had (1: a file was
//            there before), shared (1: counted in SharedDLLs)
//   dir      path: a folder that was not there and was created
//   service  name: a service that was not there and was created
//   dll      path, sha256: a library registered in process
//   regsvr   program, parameters (those that unregister), the program's
//            SHA-256 when it lies outside the Windows folder
//            (programsha), and one "lib=<sha256> <path>" per library its
//            command names
// A change of a per-user record (IsPerUserRecord: below HKEY_CURRENT_USER
// or the account's own folders) ends with "user=<the account's SID>": only
// that account's process can undo it.
// Below HKLM only administrators can write it: what /uninstall does with
// rights comes from there, never from the game folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/ByteString.h"
#include "deploy/DeployEngine.h"

struct LedgerEntry {
    std::string name;    // the value's name: its number
    // The "field=text" strings, each ended by a NUL: "kind" first, then the
    // fields that tell one change from another (root, key and name of a
    // value; root and path of a key; program and parameters of a regsvr
    // command; the path or name of the others), then the rest.
    std::string fields;

    void Add(const char* field, const std::string& text);
    // The text of field; empty when it has none.
    std::string Get(const char* field) const;
    std::string Kind() const { return Get("kind"); }
    // What the change is about, in one form whatever the case of its
    // texts: two entries with one identity are the same change.
    std::string Identity() const;
};

// An entry of kind with its first field.
LedgerEntry MakeLedgerEntry(const char* kind, const char* field, const std::string& text);

// The key below HKEY_LOCAL_MACHINE that holds gameDir's ledger (gameDir
// with or without its trailing backslash).
std::string LedgerKeyPath(const std::string& gameDir);

// The changes the ledger of gameDir holds, in the order they were made;
// none when there is no ledger. Values that are not changes are skipped.
std::vector<LedgerEntry> ReadLedger(const std::string& gameDir);

// True when entries hold a file placed at path.
bool LedgerHasFile(const std::vector<LedgerEntry>& entries, const std::string& path);

// Takes one change out of the ledger once it is undone.
bool RemoveLedgerEntry(const std::string& gameDir, const std::string& name);

// Removes the ledger and the registration record of gameDir: nothing the
// launcher did there is left to undo or to count as done.
void RemoveLedger(const std::string& gameDir);

// True for a path in a folder of the system (below the Windows folder):
// its files are counted in SharedDLLs, as Windows installers count them.
bool IsSharedFilePath(const std::string& path);

// The SharedDLLs count of path (0 when none), and setting it (0 removes
// it). The key is the machine's SharedDLLs key.
DWORD SharedCount(const std::string& path);
bool SetSharedCount(const std::string& path, DWORD count);

// Records what each applied record changes in the ledger of gameDir.
class LedgerRecorder : public ChangeRecorder {
public:
    explicit LedgerRecorder(const std::string& gameDir);

    void BeforeApply(const CDeployAction& action, const ActionResolution& resolved) override;
    void AfterApply(const CDeployAction& action, const ActionResolution& resolved,
                    int status) override;

private:
    // Adds a change, or for a change already recorded rewrites it when
    // update is true.
    void Note(LedgerEntry entry, bool update);
    bool Write(const LedgerEntry& entry);

    std::string gameDir_;
    std::vector<LedgerEntry> entries_;
    unsigned next_ = 1;
    bool opened_ = false;
    // What the record being applied found before it acted.
    StringList missing_;  // key levels or folders that were not there
    bool had_ = false;    // the value, file or service was there
    DWORD oldType_ = 0;
    std::string oldData_;
    std::string user_;  // the account of a per-user record's changes
};

// The string form of the account this process runs as ("S-1-5-21-..."),
// or empty when it cannot be told.
std::string CurrentUserSid();
