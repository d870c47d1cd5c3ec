// Registrations once per script. Nothing outside a library tells whether
// its registration ran, so after an elevated launch has applied the whole
// script with every registration accepted, the launcher keeps a fingerprint
// of that script under HKEY_LOCAL_MACHINE: the SHA-256 of reg.lorn and of
// each library its registration records name. A registration record counts
// as done while the script and its own libraries still match: a launch
// without rights needs none for it, and the elevated process started for
// other work leaves it out. A changed script or library applies it again.
//
// A registration that failed in a run with rights is kept as failed for
// that script and library: no rights are asked for it again until one of
// them changes. So is a file record whose copy failed (a file in use, one
// the system protects), for that script and package copy.
//
// The key: HKLM\SOFTWARE\<the launcher's settings key>\Registrations\<the
// SHA-256 of the game folder's path in lower case, with its trailing
// backslash>, holding "Folder" (that path), "Script" (the script's digest) and one value per library, named by
// its path, holding its digest. Digests are 64 lower-case hex digits. Its
// subkey "Failed" holds one value per library whose registration failed,
// named by its path, holding its digest, a blank and the local time of the
// failure ("2026-12-17 19:40:02").
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/ByteString.h"
#include "deploy/ActionResolution.h"

class CDeployAction;
class CDeployEngine;

struct RegistrationPrint {
    std::string script;  // the script's digest; empty when it cannot be read
    std::vector<std::pair<std::string, std::string>> libraries;  // path, digest ("" unreadable)
    std::vector<std::pair<std::string, std::string>> failed;  // path, "digest time"
};

// Adds the libraries a resolved registration record names: a DLL record's
// library, when its path is absolute; each argument of a regsvr32 command
// that is not a switch. Only files that exist: a registration of a missing
// library (or of a relative one, which is refused) cannot succeed, so no
// rights are asked for it.
void AddRegisteredLibraries(const CDeployAction& action, const ActionResolution& resolved,
                            StringList& libraries);

// The fingerprint of the script at scriptPath and of the libraries.
RegistrationPrint TakeRegistrationPrint(const std::string& scriptPath,
                                        const StringList& libraries);

// The fingerprint of the script loaded in engine, for workDir (the game
// folder, in the engine's form: without a trailing backslash): its
// libraries as the registration records resolve them now, those of the
// records at the positions failed (in the loaded list) as failed now. A
// folder in another form gives no script digest, which RecordRegistrations
// refuses.
// The file records at the positions failedFiles failed too: each is kept
// under its target's path with its package copy's digest.
RegistrationPrint PrintOfLoadedScript(const CDeployEngine& engine, const std::string& workDir,
                                      const std::vector<size_t>& failed = {},
                                      const std::vector<size_t>& failedFiles = {});

// gameDir is the game folder, with or without its trailing backslash.
//
// What the key for gameDir holds (nothing when there is no key).
RegistrationPrint ReadRecordedRegistrations(const std::string& gameDir);

// True when a registration record that names libraries counts as done: the
// script's digest is the recorded one, and so is each library's as it is
// now.
bool RegistrationDone(const RegistrationPrint& recorded, const std::string& scriptDigest,
                      const StringList& libraries);

// When a registration record that names libraries failed for this script
// and these libraries ("2026-12-17 19:40:02"): the script's digest is the
// recorded one, each library's is recorded as done or as failed, and one at
// least as failed. Empty when it did not.
std::string RegistrationFailedAt(const RegistrationPrint& recorded, const std::string& scriptDigest,
                                 const StringList& libraries);

// When a file record's copy to target failed for this script and this
// package copy at source ("2026-12-17 19:40:02"); empty when it did not.
std::string FileFailedAt(const RegistrationPrint& recorded, const std::string& scriptDigest,
                         const std::string& target, const std::string& source);

// The records of the script loaded in engine (by position in the loaded
// list) that are registrations counting as done by recorded; workDir as
// for PrintOfLoadedScript (another form: none counts as done).
std::vector<bool> DoneRegistrations(const CDeployEngine& engine, const std::string& workDir,
                                    const RegistrationPrint& recorded);

// Replaces the key for gameDir with print. False when it cannot be
// written (not elevated, for one).
bool RecordRegistrations(const std::string& gameDir, const RegistrationPrint& print);

// The key below HKEY_LOCAL_MACHINE that holds gameDir's fingerprint.
std::string RegistrationKeyPath(const std::string& gameDir);
// The key below HKEY_LOCAL_MACHINE for gameDir in a branch of the
// launcher's settings key ("Registrations", "Ledger"): named by the SHA-256
// of the folder's path in lower case, with its trailing backslash.
std::string FolderKeyPath(const char* branch, const std::string& gameDir);

// text in lower case as the system folds it (file and key names compare
// so).
std::string FoldCase(const std::string& text);

// The SHA-256 of a file's bytes; false when it cannot be read.
bool HashFile(const std::string& path, std::string& hex);
// The same from a file opened for reading, from where it stands.
bool HashOpenFile(HANDLE file, std::string& hex);
