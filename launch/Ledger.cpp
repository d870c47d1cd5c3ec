#include "launch/Ledger.h"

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

const wchar_t kFolderValue[] = L"Folder";
const wchar_t kSharedDlls[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

std::string Field(const char* name, const std::string& text) {
    return std::string(name) + "=" + text;
}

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

std::string RootText(uint32_t root) {
    return Format("%08lx", static_cast<unsigned long>(root));
}

std::string FolderOf(const std::string& gameDir) {
    std::string folder = gameDir;
    AddTrailingBackslash(folder);
    return folder;
}

// The levels of a backslash-separated path, shortest first: A, A\B, A\B\C.
StringList Levels(const std::string& path) {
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
    const LONG opened = RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, key.put());
    return opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND;
}

// The levels of path below root that are not there, shortest first.
StringList MissingKeys(HKEY root, const std::string& path) {
    StringList missing;
    for (const std::string& level : Levels(path))
        if (!missing.empty() || !KeyThere(root, level))
            missing.push_back(level);
    return missing;
}

// The folders of path (a folder) that are not there, shortest first.
StringList MissingDirs(const std::string& path) {
    StringList missing;
    StringList levels = Levels(path);
    // A UNC share's server and share are never created.
    if (path.compare(0, 2, "\\\\") == 0)
        levels.erase(levels.begin(), levels.begin() + std::min<size_t>(levels.size(), 2));
    for (const std::string& level : levels)
        if (!missing.empty() || !PathExists(level))
            missing.push_back(level);
    return missing;
}

bool ReadMultiText(HKEY key, const std::wstring& name, StringList& strings) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || size > 256 * 1024)
        return false;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS)
        return false;
    for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1)
        strings.push_back(Utf8(p));
    return !strings.empty();
}

bool OpenLedger(const std::string& gameDir, REGSAM access, RegKey& key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(LedgerKeyPath(gameDir)).c_str(), 0, access,
                         key.put()) == ERROR_SUCCESS;
}

bool IsEntryName(const std::wstring& name) {
    if (name.empty())
        return false;
    for (wchar_t c : name)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

}  // namespace

std::string LedgerEntry::Get(const char* field) const {
    const size_t length = strlen(field);
    for (const std::string& text : fields)
        if (text.size() > length && text[length] == '=' && text.compare(0, length, field) == 0)
            return text.substr(length + 1);
    return std::string();
}

std::string LedgerEntry::Identity() const {
    const std::string kind = Kind();
    if (kind == "key")
        return FoldCase(kind + "|" + Get("root") + "|" + Get("path"));
    if (kind == "value")
        return FoldCase(kind + "|" + Get("root") + "|" + Get("key") + "|" + Get("name"));
    if (kind == "service")
        return FoldCase(kind + "|" + Get("name"));
    if (kind == "regsvr")
        return FoldCase(kind + "|" + Get("program") + "|" + Get("parameters"));
    return FoldCase(kind + "|" + Get("path"));
}

std::string LedgerKeyPath(const std::string& gameDir) {
    return FolderKeyPath("Ledger", gameDir);
}

std::vector<LedgerEntry> ReadLedger(const std::string& gameDir) {
    std::vector<LedgerEntry> entries;
    RegKey key;
    if (!OpenLedger(gameDir, KEY_QUERY_VALUE, key))
        return entries;
    std::vector<wchar_t> name(256);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        const LONG found = RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr,
                                         nullptr, nullptr);
        if (found == ERROR_NO_MORE_ITEMS)
            break;
        const std::wstring valueName(name.data(), found == ERROR_SUCCESS ? length : 0);
        LedgerEntry entry;
        if (!IsEntryName(valueName) || !ReadMultiText(key.get(), valueName, entry.fields) ||
            entry.Kind().empty())
            continue;
        entry.name = Utf8(valueName);
        entries.push_back(entry);
    }
    // The registry lists values in no order of ours: by number.
    std::sort(entries.begin(), entries.end(), [](const LedgerEntry& a, const LedgerEntry& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return entries;
}

bool LedgerHasFile(const std::vector<LedgerEntry>& entries, const std::string& path) {
    LedgerEntry probe;
    probe.fields = {Field("kind", "file"), Field("path", path)};
    const std::string identity = probe.Identity();
    for (const LedgerEntry& entry : entries)
        if (entry.Kind() == "file" && entry.Identity() == identity)
            return true;
    return false;
}

bool RemoveLedgerEntry(const std::string& gameDir, const std::string& name) {
    RegKey key;
    if (!OpenLedger(gameDir, KEY_SET_VALUE, key))
        return false;
    const LONG removed = RegDeleteValueW(key.get(), Wide(name).c_str());
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

void RemoveLedger(const std::string& gameDir) {
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, LedgerKeyPath(gameDir));
    DeleteRegKeyTree(HKEY_LOCAL_MACHINE, RegistrationKeyPath(gameDir));
}

bool IsSharedFilePath(const std::string& path) {
    std::string windows = GetWindowsDir();
    if (windows.empty())
        return false;
    AddTrailingBackslash(windows);
    return path.size() > windows.size() &&
           FoldCase(path.substr(0, windows.size())) == FoldCase(windows);
}

DWORD SharedCount(const std::string& path) {
    RegKey key;
    DWORD type = 0, count = 0, size = sizeof(count);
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
    if (count == 0) {
        const LONG removed = RegDeleteValueW(key.get(), name.c_str());
        return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
    }
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&count), sizeof(count)) == ERROR_SUCCESS;
}

LedgerRecorder::LedgerRecorder(const std::string& gameDir) : gameDir_(gameDir) {
    entries_ = ReadLedger(gameDir);
    for (const LedgerEntry& entry : entries_)
        next_ = std::max(next_, static_cast<unsigned>(strtoul(entry.name.c_str(), nullptr, 10)) + 1);
}

bool LedgerRecorder::Write(const LedgerEntry& entry) {
    RegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(LedgerKeyPath(gameDir_)).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    if (!opened_) {
        const std::wstring folder = Wide(FolderOf(gameDir_));
        RegSetValueExW(key.get(), kFolderValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        opened_ = true;
    }
    std::wstring multi;
    for (const std::string& field : entry.fields) {
        multi += Wide(field);
        multi.push_back(L'\0');
    }
    multi.push_back(L'\0');
    return RegSetValueExW(key.get(), Wide(entry.name).c_str(), 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE*>(multi.data()),
                          static_cast<DWORD>(multi.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void LedgerRecorder::Note(const StringList& fields, bool update) {
    LedgerEntry entry;
    entry.fields = fields;
    const std::string identity = entry.Identity();
    for (LedgerEntry& known : entries_) {
        if (known.Identity() != identity)
            continue;
        if (update && known.fields != fields) {
            known.fields = fields;
            Write(known);
        }
        return;
    }
    entry.name = Format("%05u", next_++);
    if (Write(entry))
        entries_.push_back(entry);
}

void LedgerRecorder::BeforeApply(const CDeployAction& action, const ActionResolution& resolved) {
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
        const std::wstring name = Wide(resolved.source);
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
        missing_ = MissingDirs(GetFileDir(resolved.target));
        had_ = PathExists(resolved.target);
        break;
    case ACTION_DIRECTORY:
        missing_ = MissingDirs(resolved.target);
        break;
    case ACTION_SERVICE:
        had_ = ServiceExists(resolved.target);
        break;
    default:
        break;
    }
}

void LedgerRecorder::AfterApply(const CDeployAction& action, const ActionResolution& resolved,
                                int status) {
    switch (action.typeId) {
    case ACTION_REG_KEY: {
        const uint32_t root = static_cast<const CKeyRecord&>(action).rootKey;
        // Levels made before a failure were made all the same.
        for (const std::string& level : missing_)
            if (KeyThere(RootKeyFromRecord(root), level))
                Note({Field("kind", "key"), Field("root", RootText(root)), Field("path", level)},
                     false);
        return;
    }
    case ACTION_REG_VALUE: {
        if (status != APPLY_DONE)
            return;
        const auto& r = static_cast<const CRegValueAction&>(action);
        Note({Field("kind", "value"), Field("root", RootText(r.rootKey)),
              Field("key", resolved.target), Field("name", resolved.source),
              Field("had", had_ ? "1" : "0"), Field("type", Format("%lu", oldType_)),
              Field("data", Hex(oldData_))},
             false);
        return;
    }
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
    case ACTION_DIRECTORY:
        for (const std::string& dir : missing_)
            if (IsDirectoryPath(dir))
                Note({Field("kind", "dir"), Field("path", dir)}, false);
        if (action.typeId == ACTION_DIRECTORY || status != APPLY_DONE)
            return;
        break;
    case ACTION_SERVICE:
        if (status == APPLY_DONE && !had_)
            Note({Field("kind", "service"), Field("name", resolved.target)}, false);
        return;
    case ACTION_DLL_REGISTER: {
        std::string digest;
        if (status == APPLY_DONE && HashFile(resolved.target, digest))
            Note({Field("kind", "dll"), Field("path", resolved.target), Field("sha256", digest)},
                 true);
        return;
    }
    case ACTION_REGSVR_COMMAND: {
        if (status != APPLY_DONE)
            return;
        StringList fields = {Field("kind", "regsvr"), Field("program", resolved.target),
                             Field("parameters", UnregisterParameters(resolved.source))};
        StringList libraries;
        AddRegisteredLibraries(action, resolved, libraries);
        for (const std::string& library : libraries) {
            std::string digest;
            if (HashFile(library, digest))
                fields.push_back(Field("lib", digest + " " + library));
        }
        Note(fields, true);
        return;
    }
    default:
        return;
    }

    // A file placed. Its digest follows each placing; whether a file was
    // there and whether it is counted stay as its first placing found them.
    std::string digest;
    if (!HashFile(resolved.target, digest))
        return;
    LedgerEntry probe;
    probe.fields = {Field("kind", "file"), Field("path", resolved.target)};
    const std::string identity = probe.Identity();
    for (const LedgerEntry& known : entries_) {
        if (known.Identity() == identity) {
            Note({Field("kind", "file"), Field("path", resolved.target), Field("sha256", digest),
                  Field("had", known.Get("had")), Field("shared", known.Get("shared"))},
                 true);
            return;
        }
    }
    const bool shared = IsSharedFilePath(resolved.target);
    if (shared) {
        // A file that was there without a count has an owner who did not
        // count it: that one counts as one.
        DWORD count = SharedCount(resolved.target);
        if (had_ && count == 0)
            count = 1;
        SetSharedCount(resolved.target, count + 1);
    }
    Note({Field("kind", "file"), Field("path", resolved.target), Field("sha256", digest),
          Field("had", had_ ? "1" : "0"), Field("shared", shared ? "1" : "0")},
         false);
}
