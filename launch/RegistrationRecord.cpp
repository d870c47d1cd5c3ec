/*
 * Keeps a per-folder record in the machine registry of which COM registrations a deploy script has
 * already done and which have failed, so the launcher can skip or report them on later runs. Under
 * a key named by the SHA-256 of the case-folded game folder, the record holds the script's digest,
 * one value per registered library path holding that library's digest, and a Failed subkey whose
 * values hold "digest time". PrintOfLoadedScript builds such a print from the script's
 * registration actions, and RecordRegistrations replaces the stored record with it.
 * ReadRecordedRegistrations reads it back for RegistrationDone, RegistrationFailedAt, FileFailedAt
 * and DoneRegistrations, which trust it only while the script's current digest equals the recorded
 * one.
 */
#include "launch/RegistrationRecord.h"

#include <windows.h>

#include <shlwapi.h>

#include <algorithm>
#include <vector>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "base/Sha256.h"
#include "base/WinText.h"
#include "deploy/DeployAction.h"
#include "deploy/DeployEngine.h"
#include "deploy/RegistryActions.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "res/Texts.h"

namespace {

// The only value names with a fixed meaning; every other REG_SZ value in the record key is named
// by a library path.
const wchar_t kFolderValue[] = L"Folder";
const wchar_t kScriptValue[] = L"Script";
const wchar_t kFailedKey[] = L"Failed";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The folder as the key names and holds it: in directory form, whichever
// form it is given in.
std::string FolderText(const std::string& gameDir) {
    std::string folder = gameDir;
    AddTrailingBackslash(folder);
    return folder;
}

std::wstring RecordKey(const std::string& gameDir) {
    return Wide(RegistrationKeyPath(gameDir));
}

bool ReadText(HKEY key, const std::wstring& name, std::string& text) {
    DWORD type = 0;
    DWORD size = 0;
    // Values over 64 KiB or of another type are refused before anything is allocated.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size > 64 * 1024)
        return false;
    // The buffer has one extra zeroed wchar_t, so the text ends even when the stored value lacks
    // its terminator; if the value grew since the size query, the second call fails and so does
    // the read.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS)
        return false;
    text = Utf8(buffer.data());
    return true;
}

bool WriteText(HKEY key, const std::wstring& name, const std::string& text) {
    const std::wstring wide = Wide(text);
    // The byte count includes the terminating null, as REG_SZ expects.
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

// Each REG_SZ value of key but Folder and Script, by name.
void ReadLibraries(HKEY key, std::vector<std::pair<std::string, std::string>>& libraries) {
    // 16384 characters holds the longest value name the registry allows, so a name is never cut
    // short.
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        DWORD type = 0;
        const LONG found = RegEnumValueW(key, index, name.data(), &length, nullptr, &type,
                                         nullptr, nullptr);
        if (found == ERROR_NO_MORE_ITEMS)
            break;
        // A value that cannot be enumerated is skipped rather than ending the walk.
        if (found != ERROR_SUCCESS)
            continue;
        const std::wstring valueName(name.data(), length);
        std::string text;
        if (type == REG_SZ && valueName != kFolderValue && valueName != kScriptValue &&
            ReadText(key, valueName, text))
            libraries.emplace_back(Utf8(valueName), text);
    }
}

bool WriteLibraries(HKEY key, const std::vector<std::pair<std::string, std::string>>& libraries) {
    bool written = true;
    // Stops at the first failure; an empty digest (a library that could not be hashed) also counts
    // as a failure, so such a print is never stored as complete.
    for (const auto& library : libraries)
        written = written && !library.second.empty() &&
                  WriteText(key, Wide(library.first), library.second);
    return written;
}

// The text stored for library in entries (value names compared as the
// registry compares them); null when there is none.
const std::string* StoredFor(const std::vector<std::pair<std::string, std::string>>& entries,
                             const std::string& library) {
    const std::wstring wide = Wide(library);
    const std::string* stored = nullptr;
    // The comparison ignores case, as the registry does for value names; when several entries
    // match, the last one is returned.
    for (const auto& entry : entries) {
        const std::wstring name = Wide(entry.first);
        if (CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), wide.c_str(),
                                 static_cast<int>(wide.size()), TRUE) == CSTR_EQUAL)
            stored = &entry.second;
    }
    return stored;
}

// Local time as "YYYY-MM-DD hh:mm:ss", appended after a digest and a space in Failed values.
std::string NowText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Format("%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
}

}  // namespace

std::string FolderKeyPath(const char* branch, const std::string& gameDir) {
    // Folding case after adding the backslash makes "C:\Game" and "c:\game\" hash to the same
    // subkey.
    const std::string lower = FoldCase(FolderText(gameDir));
    return std::string("SOFTWARE\\") + texts::kRegistryKey + "\\" + branch + "\\" +
           Sha256Hex(lower.data(), lower.size());
}

std::string RegistrationKeyPath(const std::string& gameDir) {
    return FolderKeyPath("Registrations", gameDir);
}

std::string FoldCase(const std::string& text) {
    std::wstring wide = Wide(text);
    if (!wide.empty())
        CharLowerBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return Utf8(wide);
}

bool HashFile(const std::string& path, std::string& hex) {
    FileHandle file(OpenFileForReading(path));
    return file && HashOpenFile(file.get(), hex);
}

bool HashOpenFile(HANDLE file, std::string& hex) {
    Sha256 sha;
    // Reads from the handle's current position to end of file in 64 KiB chunks; any read error
    // yields false and leaves hex untouched.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return false;
        if (got == 0)
            break;
        sha.Update(buffer.data(), got);
    }
    hex = sha.HexDigest();
    return true;
}

void AddRegisteredLibraries(const CDeployAction& action, const ActionResolution& resolved,
                            StringList& libraries) {
    // An action that will not act contributes no libraries.
    if (!resolved.acts)
        return;
    if (action.typeId == ACTION_DLL_REGISTER) {
        // Loaded by its absolute path only (a relative one fails), so only
        // that can be a registration to do.
        if (!PathIsRelativeW(Wide(resolved.target).c_str()) && PathExists(resolved.target))
            libraries.push_back(resolved.target);
        return;
    }
    if (action.typeId != ACTION_REGSVR_COMMAND)
        return;
    // regsvr32's arguments: switches start with '/' or '-'; the rest name
    // libraries, quoted when they hold blanks.
    const std::string& text = resolved.source;
    // Example: "/s "C:\Game\a b.dll" x.dll" yields "C:\Game\a b.dll" and then x.dll, each only
    // when PathExists finds it; "/s" is skipped as a switch.
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        std::string argument;
        // An unclosed quote takes the rest of the text as one argument and ends the scan.
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            argument = text.substr(i + 1, close == std::string::npos ? std::string::npos
                                                                     : close - i - 1);
            i = close == std::string::npos ? text.size() : close + 1;
        } else {
            const size_t start = i;
            while (i < text.size() && !IsBlank(text[i]))
                ++i;
            argument = text.substr(start, i - start);
        }
        if (!argument.empty() && argument[0] != '/' && argument[0] != '-' &&
            PathExists(argument))
            libraries.push_back(argument);
    }
}

RegistrationPrint TakeRegistrationPrint(const std::string& scriptPath,
                                        const StringList& libraries) {
    RegistrationPrint print;
    // A script or library that cannot be hashed keeps an empty digest, which RecordRegistrations
    // and WriteLibraries then refuse to store.
    if (!HashFile(scriptPath, print.script))
        print.script.clear();
    for (const std::string& library : libraries) {
        std::string digest;
        if (!HashFile(library, digest))
            digest.clear();
        print.libraries.emplace_back(library, digest);
    }
    return print;
}

RegistrationPrint PrintOfLoadedScript(const CDeployEngine& engine, const std::string& workDir,
                                      const std::vector<size_t>& failed,
                                      const std::vector<size_t>& failedFiles) {
    StringList libraries, failedLibraries;
    for (size_t i = 0; i < engine.ActionCount(); ++i) {
        const CDeployAction& action = engine.Action(i);
        if (!IsRegistration(action.typeId))
            continue;
        ActionResolution resolved;
        ResolveTargets(action, workDir, resolved);
        // Libraries of failed actions are kept apart so that they go into the Failed subkey rather
        // than the done list.
        const bool didFail = std::find(failed.begin(), failed.end(), i) != failed.end();
        AddRegisteredLibraries(action, resolved, didFail ? failedLibraries : libraries);
    }
    RegistrationPrint print = TakeRegistrationPrint(CDeployEngine::ScriptPath(workDir), libraries);
    const std::string now = NowText();
    // A failed library is recorded only when it can be hashed, since its value must start with the
    // digest it failed at.
    for (const std::string& library : failedLibraries) {
        std::string digest;
        if (HashFile(library, digest))
            print.failed.emplace_back(library, digest + " " + now);
    }
    // A failed file action is recorded under its target path but with the digest of its source,
    // which is what FileFailedAt later hashes.
    for (size_t i : failedFiles) {
        ActionResolution resolved;
        ResolveTargets(engine.Action(i), workDir, resolved);
        std::string digest;
        if (HashFile(resolved.source, digest))
            print.failed.emplace_back(resolved.target, digest + " " + now);
    }
    return print;
}

std::string FileFailedAt(const RegistrationPrint& recorded, const std::string& scriptDigest,
                         const std::string& target, const std::string& source) {
    const std::string* failed = StoredFor(recorded.failed, target);
    std::string digest;
    // Returns the failure time only when the script is unchanged, the stored value begins with the
    // source's current digest, and something follows the separating space.
    if (recorded.script.empty() || recorded.script != scriptDigest || !failed ||
        !HashFile(source, digest) || failed->compare(0, digest.size(), digest) != 0 ||
        failed->size() <= digest.size() + 1)
        return std::string();
    return failed->substr(digest.size() + 1);
}

RegistrationPrint ReadRecordedRegistrations(const std::string& gameDir) {
    RegistrationPrint recorded;
    RegKey key;
    // A missing key or a missing Script value gives an empty print, which every check treats as
    // nothing done.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RecordKey(gameDir).c_str(), 0, KEY_READ, key.put()) !=
            ERROR_SUCCESS ||
        !ReadText(key.get(), kScriptValue, recorded.script))
        return RegistrationPrint();
    ReadLibraries(key.get(), recorded.libraries);
    RegKey failed;
    // The Failed subkey is optional; without it the print simply has no failures.
    if (RegOpenKeyExW(key.get(), kFailedKey, 0, KEY_QUERY_VALUE, failed.put()) == ERROR_SUCCESS)
        ReadLibraries(failed.get(), recorded.failed);
    return recorded;
}

bool RegistrationDone(const RegistrationPrint& recorded, const std::string& scriptDigest,
                      const StringList& libraries) {
    // With an empty library list this returns true once the script matches, which is why
    // DoneRegistrations requires at least one library.
    if (recorded.script.empty() || recorded.script != scriptDigest)
        return false;
    for (const std::string& library : libraries) {
        const std::string* stored = StoredFor(recorded.libraries, library);
        std::string digest;
        if (!stored || !HashFile(library, digest) || digest != *stored)
            return false;
    }
    return true;
}

std::string RegistrationFailedAt(const RegistrationPrint& recorded, const std::string& scriptDigest,
                                 const StringList& libraries) {
    // Each library must either match a failure at its current digest or match its done digest; any
    // other case, or any unhashable library, yields empty.
    if (recorded.script.empty() || recorded.script != scriptDigest || libraries.empty())
        return std::string();
    std::string when;
    for (const std::string& library : libraries) {
        std::string digest;
        if (!HashFile(library, digest))
            return std::string();
        const std::string* done = StoredFor(recorded.libraries, library);
        const std::string* failed = StoredFor(recorded.failed, library);
        if (failed && failed->compare(0, digest.size(), digest) == 0 &&
            failed->size() > digest.size() + 1)
            when = failed->substr(digest.size() + 1);
        else if (!done || *done != digest)
            return std::string();
    }
    // The time of the last failed library in list order; empty when none of them matched a
    // failure.
    return when;
}

std::vector<bool> DoneRegistrations(const CDeployEngine& engine, const std::string& workDir,
                                    const RegistrationPrint& recorded) {
    std::string scriptDigest;
    // If the script cannot be hashed, scriptDigest stays empty and no action can count as done.
    HashFile(CDeployEngine::ScriptPath(workDir), scriptDigest);
    std::vector<bool> done;
    for (size_t i = 0; i < engine.ActionCount(); ++i) {
        const CDeployAction& action = engine.Action(i);
        bool isDone = false;
        if (IsRegistration(action.typeId)) {
            ActionResolution resolved;
            ResolveTargets(action, workDir, resolved);
            StringList libraries;
            AddRegisteredLibraries(action, resolved, libraries);
            // One flag per action in engine order; an action that names no library is never marked
            // done.
            isDone = !libraries.empty() && RegistrationDone(recorded, scriptDigest, libraries);
        }
        done.push_back(isDone);
    }
    return done;
}

bool RecordRegistrations(const std::string& gameDir, const RegistrationPrint& print) {
    if (print.script.empty())
        return false;
    const std::wstring path = RecordKey(gameDir);
    // A fresh key: libraries the script no longer names go with the old one.
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, RegistrationKeyPath(gameDir));
    RegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    bool written = WriteText(key.get(), kFolderValue, FolderText(gameDir)) &&
                   WriteText(key.get(), kScriptValue, print.script) &&
                   WriteLibraries(key.get(), print.libraries);
    // The Failed subkey is created only when there are failures to store.
    if (written && !print.failed.empty()) {
        RegKey failed;
        written = RegCreateKeyExW(key.get(), kFailedKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, failed.put(), nullptr) == ERROR_SUCCESS &&
                  WriteLibraries(failed.get(), print.failed);
    }
    return written;
}
