/*
 * Records in HKEY_LOCAL_MACHINE each change that a process with rights makes while it applies
 * deploy records, and reads those changes back so they can be undone. For each record,
 * LedgerRecorder::BeforeApply must run first: it takes a snapshot of what is there (key levels or
 * folders that are missing, a value's old bytes, whether a file or service exists). AfterApply
 * then turns that snapshot into ledger entries. Note compares each entry by Identity against the
 * entries loaded when the recorder was built, and writes a new one under the next number. The free
 * functions read, trim and delete the ledger, and keep SharedDLLs counts for files placed below
 * the Windows folder.
 */
#include "launch/Ledger.h"

#include <sddl.h>

#include <algorithm>
#include <cstring>

#include "base/Handles.h"
#include "base/WinText.h"
#include "deploy/DeployAction.h"
#include "deploy/DllActions.h"
#include "deploy/RegistryActions.h"
#include "deploy/ServiceActions.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "launch/RegistrationRecord.h"

namespace {

// Written next to the changes, once per recorder. Its name is not all digits, so EntryNumber gives
// 0 and ReadLedger skips it.
const wchar_t kFolderValue[] = L"Folder";
// The machine-wide counts: each value is named by a file's full path and holds a REG_DWORD count.
const wchar_t kSharedDlls[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Two lowercase digits per byte, high nibble first: the bytes 0x3A 0x05 give "3a05". A value's old
// data is stored in this form.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Eight hex digits, padded with zeros: 0x1F gives "0000001f". A record's root is stored in the
// ledger in this form.
std::string RootText(uint32_t root) {
    return Format("%08lx", static_cast<unsigned long>(root));
}

// The Folder value always ends in a backslash, whichever form gameDir arrives in.
std::string FolderOf(const std::string& gameDir) {
    std::string folder = gameDir;
    AddTrailingBackslash(folder);
    return folder;
}

// The levels of a backslash-separated path, shortest first: A, A\B, A\B\C.
StringList Levels(const std::string& path) {
    // A level is cut at each backslash and at the end, but not after a drive colon or after
    // another backslash. So "C:\A\B" gives "C:\A" and "C:\A\B", and "C:", empty levels and a
    // trailing backslash give nothing.
    StringList levels;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            if (i > 0 && path[i - 1] != '\\' && path[i - 1] != ':')
                levels.push_back(path.substr(0, i));
        }
    }
    return levels;
}

bool KeyThere(HKEY root, const std::string& path) {
    RegKey key;
    // Only not-found counts as absent. A key that exists but cannot be opened for reading counts
    // as there, so it is never recorded as created.
    const LONG opened = RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, key.put());
    return opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND;
}

// The levels of path below root that are not there, shortest first.
StringList MissingKeys(HKEY root, const std::string& path) {
    StringList missing;
    // Once one level is missing, every deeper level is taken as missing too, without asking the
    // registry again.
    for (const std::string& level : Levels(path))
        if (!missing.empty() || !KeyThere(root, level))
            missing.push_back(level);
    return missing;
}

// The folders of path (a folder) that are not there, shortest first.
StringList MissingDirs(const std::string& path) {
    StringList missing;
    // For "\\srv\share\d", Levels gives "\\srv", "\\srv\share" and "\\srv\share\d"; erasing the
    // first two leaves only the last. The min guards a path with fewer levels.
    StringList levels = Levels(path);
    // A UNC share's server and share are never created.
    if (path.compare(0, 2, "\\\\") == 0)
        levels.erase(levels.begin(), levels.begin() + std::min<size_t>(levels.size(), 2));
    for (const std::string& level : levels)
        if (!missing.empty() || !PathExists(level))
            missing.push_back(level);
    return missing;
}

// A change's strings as stored; false for a value that holds none.
bool ReadChange(HKEY key, const std::wstring& name, std::string& fields) {
    // The first query asks only for type and size. A value that is not REG_MULTI_SZ, or is over
    // 256 KiB, is passed over.
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || size > 256 * 1024)
        return false;
    // Two extra characters make sure the list ends in two NULs even when the stored data lacks
    // them, so the scan below always stops inside the buffer.
    std::wstring buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]),
                         &size) != ERROR_SUCCESS)
        return false;
    // Up to the empty string that ends the list, each string with its NUL.
    size_t end = 0;
    // Each pass jumps past one string and its NUL, and a NUL where a string would start stops the
    // scan. What is kept is the "field=text" strings, each with its NUL, which is the form
    // LedgerEntry::fields uses.
    while (end < buffer.size() && buffer[end] != L'\0')
        end = buffer.find(L'\0', end) + 1;
    fields = Utf8(buffer.data(), end);
    return true;
}

bool OpenLedger(const std::string& gameDir, REGSAM access, RegKey& key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(LedgerKeyPath(gameDir)).c_str(), 0, access,
                         key.put()) == ERROR_SUCCESS;
}

// The number of a change's value name ("00012"), or 0 for any other name.
unsigned long EntryNumber(const std::wstring& name) {
    // At most nine digits, so the number fits an unsigned long. "00000" gives 0 and is treated
    // like any other name.
    if (name.empty() || name.size() > 9)
        return 0;
    unsigned long number = 0;
    for (wchar_t c : name) {
        if (c < L'0' || c > L'9')
            return 0;
        number = number * 10 + (c - L'0');
    }
    return number;
}

// Five digits, padded with zeros: 12 gives "00012". From 100000 on, the name just grows longer,
// and EntryNumber still reads it back.
std::string EntryName(unsigned long number) {
    return Format("%05lu", number);
}

}  // namespace

std::string CurrentUserSid() {
    Handle token;
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return std::string();
    token.reset(opened);
    // A fixed 256-byte buffer holds the TOKEN_USER. If any token call fails the result is empty,
    // and then Note adds no user field.
    BYTE buffer[256];
    DWORD size = 0;
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        return std::string();
    // The string form of the SID is allocated by ConvertSidToStringSidW, so it is freed with
    // LocalFree once it has been copied to UTF-8.
    const std::string sid = Utf8(text);
    LocalFree(text);
    return sid;
}

// Nothing checks whether the field is already there: a field added twice appears twice, and Get
// returns the first one.
void LedgerEntry::Add(const char* field, const std::string& text) {
    fields += field;
    fields += '=';
    fields += text;
    fields += '\0';
}

std::string LedgerEntry::Get(const char* field) const {
    const size_t length = strlen(field);
    for (size_t at = 0; at < fields.size();) {
        const size_t end = fields.find('\0', at);
        if (end == std::string::npos)
            break;
        // The field name must be followed at once by '=', so asking for "lib" does not match a
        // "libx=" string. A last string without its NUL ends the search.
        if (end - at > length && fields[at + length] == '=' &&
            fields.compare(at, length, field) == 0)
            return fields.substr(at + length + 1, end - at - length - 1);
        at = end + 1;
    }
    return std::string();
}

std::string LedgerEntry::Identity() const {
    const std::string kind = Kind();
    // Counts the leading strings that identify a change. For a value these are kind, root, key and
    // name; for a key, kind, root and path; for a regsvr, kind, program and parameters; for the
    // rest, kind and path or name. Later fields such as digests, old data or user never make a new
    // change.
    const int count = kind == "value" ? 4 : kind == "key" || kind == "regsvr" ? 3 : 2;
    size_t end = 0;
    // Each pass moves past one NUL-ended string. With fewer strings than count, it stops at the
    // end of fields.
    for (int i = 0; i < count && end < fields.size(); ++i)
        end = fields.find('\0', end) + 1;
    return FoldCase(fields.substr(0, end));
}

LedgerEntry MakeLedgerEntry(const char* kind, const char* field, const std::string& text) {
    LedgerEntry entry;
    // kind always comes first, which Identity and ReadLedger's kind check rely on.
    entry.Add("kind", kind);
    entry.Add(field, text);
    return entry;
}

std::string LedgerKeyPath(const std::string& gameDir) {
    return FolderKeyPath("Ledger", gameDir);
}

std::vector<LedgerEntry> ReadLedger(const std::string& gameDir) {
    std::vector<LedgerEntry> entries;
    RegKey key;
    // Without a ledger key, the list is empty.
    if (!OpenLedger(gameDir, KEY_QUERY_VALUE, key))
        return entries;
    // The registry lists values in no order of ours: by number.
    std::vector<unsigned long> numbers;
    // A name longer than 15 characters makes RegEnumValueW fail. Such values, like Folder, get the
    // number 0 and are skipped.
    wchar_t name[16];
    for (DWORD index = 0;; ++index) {
        DWORD length = 16;
        const LONG found =
            RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (found == ERROR_NO_MORE_ITEMS)
            break;
        const unsigned long number = found == ERROR_SUCCESS ? EntryNumber(name) : 0;
        if (number)
            numbers.push_back(number);
    }
    // Sorted into the order the changes were made, so the last entry has the highest number, which
    // LedgerRecorder continues from.
    std::sort(numbers.begin(), numbers.end());
    for (unsigned long number : numbers) {
        LedgerEntry entry;
        entry.name = EntryName(number);
        // A value that is not REG_MULTI_SZ, is too large, or has no kind field is dropped.
        if (ReadChange(key.get(), Wide(entry.name), entry.fields) && !entry.Kind().empty())
            entries.push_back(entry);
    }
    return entries;
}

bool LedgerHasFile(const std::vector<LedgerEntry>& entries, const std::string& path) {
    // The comparison is by identity, so the path matches whatever its case and whatever digest was
    // recorded for it.
    const std::string identity = MakeLedgerEntry("file", "path", path).Identity();
    for (const LedgerEntry& entry : entries)
        if (entry.Identity() == identity)
            return true;
    return false;
}

bool RemoveLedgerEntry(const std::string& gameDir, const std::string& name) {
    RegKey key;
    if (!OpenLedger(gameDir, KEY_SET_VALUE, key))
        return false;
    const LONG removed = RegDeleteValueW(key.get(), Wide(name).c_str());
    // A value that is already gone counts as removed, so repeating a removal does no harm.
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

void RemoveLedger(const std::string& gameDir) {
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, LedgerKeyPath(gameDir));
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, RegistrationKeyPath(gameDir));
}

bool IsSharedFilePath(const std::string& path) {
    std::string windows = GetWindowsDir();
    // Without a known Windows folder, no path counts as shared.
    if (windows.empty())
        return false;
    AddTrailingBackslash(windows);
    // The prefix is the Windows folder with its backslash, and the path must be longer. With
    // C:\Windows, C:\Windows\System32\a.dll counts, but C:\WindowsApps\a.dll and C:\Windows itself
    // do not. Case is folded on both sides.
    return path.size() > windows.size() &&
           FoldCase(path.substr(0, windows.size())) == FoldCase(windows);
}

DWORD SharedCount(const std::string& path) {
    RegKey key;
    DWORD type = 0, count = 0, size = sizeof(count);
    // No key, no value, or a value that is not a REG_DWORD all read as 0.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSharedDlls, 0, KEY_QUERY_VALUE, key.put()) !=
            ERROR_SUCCESS ||
        RegQueryValueExW(key.get(), Wide(path).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return count;
}

bool SetSharedCount(const std::string& path, DWORD count) {
    RegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSharedDlls, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring name = Wide(path);
    // A count of 0 deletes the value instead of storing 0; a value that is already absent counts
    // as success.
    if (count == 0) {
        const LONG removed = RegDeleteValueW(key.get(), name.c_str());
        return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
    }
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&count), sizeof(count)) == ERROR_SUCCESS;
}

LedgerRecorder::LedgerRecorder(const std::string& gameDir) : gameDir_(gameDir) {
    // Loads what earlier launches recorded, so a record applied again is recognised by Identity
    // and gets no new entry.
    entries_ = ReadLedger(gameDir);
    if (!entries_.empty())
        next_ = EntryNumber(Wide(entries_.back().name)) + 1;
}

bool LedgerRecorder::Write(const LedgerEntry& entry) {
    RegKey key;
    // The ledger key is created on the first change, so a launch that changes nothing leaves no
    // ledger behind.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(LedgerKeyPath(gameDir_)).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    // Folder is written once per recorder, on its first write, and its result is not checked.
    if (!opened_) {
        const std::wstring folder = Wide(FolderOf(gameDir_));
        RegSetValueExW(key.get(), kFolderValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        opened_ = true;
    }
    // fields already ends each string with a NUL. The added NUL ends the list, and the size also
    // counts the string's own terminator.
    const std::wstring multi = Wide(entry.fields) + L'\0';
    return RegSetValueExW(key.get(), Wide(entry.name).c_str(), 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE*>(multi.c_str()),
                          static_cast<DWORD>((multi.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void LedgerRecorder::Note(LedgerEntry entry, bool update) {
    // The account is added before the identity is taken, but as a later field it never enters the
    // identity.
    if (!user_.empty())
        entry.Add("user", user_);
    const std::string identity = entry.Identity();
    for (LedgerEntry& known : entries_) {
        if (known.Identity() != identity)
            continue;
        // A known change is rewritten under its own number only when update is asked for and its
        // text differs. Otherwise the first recording stands, which keeps a value's state from
        // before its first change.
        if (update && known.fields != entry.fields) {
            known.fields = entry.fields;
            Write(known);
        }
        return;
    }
    // The number is used up even if the write fails, and a failed entry is not kept in memory.
    entry.name = EntryName(next_++);
    if (Write(entry))
        entries_.push_back(entry);
}

void LedgerRecorder::BeforeApply(const CDeployAction& action, const ActionResolution& resolved) {
    // Resets the snapshot, so nothing from the previous record carries over to this one.
    missing_.clear();
    had_ = false;
    oldType_ = 0;
    oldData_.clear();
    switch (action.typeId) {
    case ACTION_REG_KEY:
        missing_ = MissingKeys(
            RootKeyFromRecord(static_cast<const CKeyRecord&>(action).rootKey), resolved.target);
        break;
    case ACTION_REG_VALUE: {
        const auto& r = static_cast<const CRegValueAction&>(action);
        RegKey key;
        DWORD size = 0;
        // For a value, resolved.target is the key path and resolved.source is the value's name.
        const std::wstring name = Wide(resolved.source);
        // The first query gives type and size, and the second reads the bytes. had_ is true only
        // when both succeed; a failed read leaves no data.
        if (RegOpenKeyExW(RootKeyFromRecord(r.rootKey), Wide(resolved.target).c_str(), 0,
                          KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS &&
            RegQueryValueExW(key.get(), name.c_str(), nullptr, &oldType_, nullptr, &size) ==
                ERROR_SUCCESS) {
            oldData_.resize(size);
            had_ = RegQueryValueExW(key.get(), name.c_str(), nullptr, &oldType_,
                                    reinterpret_cast<BYTE*>(&oldData_[0]), &size) == ERROR_SUCCESS;
            oldData_.resize(had_ ? size : 0);
        }
        break;
    }
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        // For a file, the snapshot takes the folders above it, and had_ tells whether a file
        // already stood at the target.
        missing_ = MissingDirs(GetFileDir(resolved.target));
        had_ = PathExists(resolved.target);
        break;
    case ACTION_DIRECTORY:
        missing_ = MissingDirs(resolved.target);
        break;
    case ACTION_SERVICE:
        // Only a service that did not exist before can later be recorded as created.
        had_ = ServiceExists(resolved.target);
        break;
    default:
        break;
    }
}

void LedgerRecorder::AfterApply(const CDeployAction& action, const ActionResolution& resolved,
                                int status) {
    const std::string& target = resolved.target;
    // What belongs to an account's own profile is marked with the account.
    user_.clear();
    // user_ is set here for each record, and Note adds it to every entry this record produces.
    if (IsPerUserRecord(action))
        user_ = CurrentUserSid();
    switch (action.typeId) {
    case ACTION_REG_KEY: {
        const uint32_t root = static_cast<const CKeyRecord&>(action).rootKey;
        // Levels made before a failure were made all the same.
        for (const std::string& level : missing_) {
            // A level that was missing before and is present now was created by this record. A
            // level that is still absent is passed over.
            if (!KeyThere(RootKeyFromRecord(root), level))
                continue;
            LedgerEntry entry = MakeLedgerEntry("key", "root", RootText(root));
            entry.Add("path", level);
            Note(entry, false);
        }
        return;
    }
    case ACTION_REG_VALUE: {
        // A value change that failed records nothing.
        if (status != APPLY_DONE)
            return;
        LedgerEntry entry = MakeLedgerEntry(
            "value", "root", RootText(static_cast<const CRegValueAction&>(action).rootKey));
        entry.Add("key", target);
        entry.Add("name", resolved.source);
        // The state from before the change is stored. Because Note does not update a known value,
        // a second change to the same value keeps the first recorded state.
        entry.Add("had", had_ ? "1" : "0");
        entry.Add("type", Format("%lu", oldType_));
        entry.Add("data", Hex(oldData_));
        Note(entry, false);
        return;
    }
    case ACTION_SERVICE:
        if (status == APPLY_DONE && !had_)
            Note(MakeLedgerEntry("service", "name", target), false);
        return;
    case ACTION_DLL_REGISTER:
    case ACTION_REGSVR_COMMAND: {
        if (status != APPLY_DONE)
            return;
        std::string digest;
        LedgerEntry entry;
        if (action.typeId == ACTION_DLL_REGISTER) {
            // A library whose digest cannot be taken is not recorded at all.
            if (!HashFile(target, digest))
                return;
            entry = MakeLedgerEntry("dll", "path", target);
            entry.Add("sha256", digest);
        } else {
            entry = MakeLedgerEntry("regsvr", "program", target);
            // The parameters stored are the ones that undo the registration, derived from the
            // record's source.
            entry.Add("parameters", UnregisterParameters(resolved.source));
            // A program of the package's, not the system's: what runs with
            // rights to unregister must be what ran to register.
            if (!IsSharedFilePath(target) && HashFile(target, digest))
                entry.Add("programsha", digest);
            StringList libraries;
            AddRegisteredLibraries(action, resolved, libraries);
            for (const std::string& library : libraries)
                if (HashFile(library, digest))
                    entry.Add("lib", digest + " " + library);
        }
        // update is true, so a registration done again refreshes its digests under the same
        // number.
        Note(entry, true);
        return;
    }
    default:
        break;
    }
    // Only file records and folder records go on from here.
    if (!IsFileRecord(action.typeId) && action.typeId != ACTION_DIRECTORY)
        return;
    // A missing folder that now exists is recorded as created, even when the placing itself
    // failed.
    for (const std::string& dir : missing_)
        if (IsDirectoryPath(dir))
            Note(MakeLedgerEntry("dir", "path", dir), false);
    std::string digest;
    // A folder record, a failed placing, or a file whose digest cannot be taken records no file
    // entry.
    if (action.typeId == ACTION_DIRECTORY || status != APPLY_DONE || !HashFile(target, digest))
        return;

    // A file placed. Its digest follows each placing; whether a file was
    // there and whether it is counted stay as its first placing found them.
    LedgerEntry entry = MakeLedgerEntry("file", "path", target);
    entry.Add("sha256", digest);
    const std::string identity = entry.Identity();
    // A file placed before keeps its had and shared flags; only its digest changes.
    for (const LedgerEntry& known : entries_) {
        if (known.Identity() == identity) {
            entry.Add("had", known.Get("had"));
            entry.Add("shared", known.Get("shared"));
            Note(entry, true);
            return;
        }
    }
    const bool shared = IsSharedFilePath(target);
    if (shared) {
        // A file that was there without a count has an owner who did not
        // count it: that one counts as one.
        DWORD count = SharedCount(target);
        // A system file that was already there with no count is taken as 1, and this placing makes
        // it 2; a new file goes from 0 to 1. This happens only at the first placing, so applying
        // the same file again never counts it twice.
        if (had_ && count == 0)
            count = 1;
        SetSharedCount(target, count + 1);
    }
    entry.Add("had", had_ ? "1" : "0");
    entry.Add("shared", shared ? "1" : "0");
    Note(entry, false);
}
