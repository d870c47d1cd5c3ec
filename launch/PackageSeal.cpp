/*
 * Checks files of the game folder against a manifest whose SHA-256 the launcher carries in a
 * resource stamp. Open reads that stamp and, through OpenWithStamp, loads and hashes the manifest,
 * leaving the seal unstamped, broken or valid. Check, Read, Hold and CheckCopy each resolve a
 * path, look it up with Find, and let Judge compare its size and digest. PayloadCache copies an
 * installer into a new folder under the machine's program data folder, with its own access list,
 * and judges the copy; Clear or the destructor removes the whole folder. PayloadFilesOf and
 * RecordMismatch name the package files one deploy record uses and report the first one that does
 * not match.
 */
#include "launch/PackageSeal.h"

#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include "base/ByteString.h"
#include "base/Gbk.h"
#include "base/Sha256.h"
#include "base/WinText.h"
#include "deploy/DeployAction.h"
#include "launch/RegistrationRecord.h"
#include "fs/WinPath.h"

namespace {

// Digest reads files in pieces of this size.
const size_t kChunk = 64 * 1024;

std::wstring LongForm(const std::wstring& path) {
    // A short (8.3) name of an existing file or folder in its long form, so
    // that two names of one file compare equal.
    std::wstring longer(path.size() + MAX_PATH, L'\0');
    // The path is returned unchanged when it cannot be lengthened, for example for a file that
    // does not exist or a result longer than the buffer.
    const DWORD n = GetLongPathNameW(path.c_str(), &longer[0], static_cast<DWORD>(longer.size()));
    if (n == 0 || n >= longer.size())
        return path;
    longer.resize(n);
    return longer;
}

// The absolute form of path as the system resolves it, wide, short names
// made long; empty when it cannot.
std::wstring ResolvedPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    std::wstring full(MAX_PATH, L'\0');
    // When the buffer is too small, GetFullPathNameW returns the size it needs; the buffer grows
    // to that size and the call repeats. Three tries without a fit give an empty result.
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0],
                                         nullptr);
        if (n == 0)
            return std::wstring();
        if (n < full.size()) {
            full.resize(n);
            return LongForm(full);
        }
        full.assign(n, L'\0');
    }
    return std::wstring();
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    // An empty a never matches, so a path that could not be resolved matches no manifest entry.
    // The comparison is ordinal and ignores case.
    return !a.empty() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Reads the rest of file; its digest, and its bytes when bytes is given.
// At most limit bytes are read: a longer file gets limit + 1 so its size
// tells. False when a read fails.
bool Digest(HANDLE file, uint64_t limit, std::string& hex, uint64_t& size, std::string* bytes) {
    Sha256 sha;
    std::vector<char> buffer(kChunk);
    size = 0;
    // Reads stop once more than limit bytes have been read. With a limit of 100, a file of 200000
    // bytes stops after one read of 65536, and the caller then sees that the size differs. An
    // empty file gives size 0 after the first read.
    while (size <= limit) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return false;
        if (got == 0)
            break;
        sha.Update(buffer.data(), got);
        if (bytes)
            bytes->append(buffer.data(), got);
        size += got;
    }
    hex = sha.HexDigest();
    return true;
}

HANDLE OpenHeld(const std::string& path) {
    // Read sharing only: while this handle is open nobody writes the file,
    // renames it or deletes it, and its folder cannot be renamed either.
    return CreateFileW(FilePathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool ReadWhole(HANDLE file, std::string& bytes) {
    LARGE_INTEGER size;
    // The settings and the script are small; a huge file is no package file
    // the launcher reads whole.
    if (!GetFileSizeEx(file, &size) || size.QuadPart > 256LL * 1024 * 1024)
        return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file succeeds without a read; otherwise a single ReadFile must return every byte.
    return bytes.empty() ||
           (::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) &&
            got == bytes.size());
}

// Whether a removal that failed with error is worth trying again: a
// process that has just ended may still hold its folder or file for a
// moment (and a scanner may have opened a new copy).
bool TryAgain(int& tries) {
    // Must run right after the failing call, before anything changes the last error. There are at
    // most 19 waits of 50 ms, about a second in all.
    const DWORD error = GetLastError();
    if (++tries >= 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
                          error != ERROR_DIR_NOT_EMPTY))
        return false;
    Sleep(50);
    return true;
}

// Removes a file or an empty folder, trying again a while; what stays (a
// copy an installer left running still holds) goes at the next restart.
void Remove(const std::wstring& path, bool folder) {
    for (int tries = 0;;) {
        if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))
            return;
        if (!TryAgain(tries))
            break;
    }
    // What could not be removed is scheduled for deletion when the system restarts.
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW((dir + L"\\*").c_str(), &found));
    if (find) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // Clears attributes such as read-only, which would make DeleteFileW fail.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                Remove(path, false);
            }
        } while (FindNextFileW(find.get(), &found));
    }
    // The search handle is closed before the folder itself is removed.
    find.reset();
    Remove(dir, true);
}

}  // namespace

bool LiesInFolder(const std::string& folder, const std::string& path) {
    // Both paths are resolved first, so relative paths and short names compare as the files they
    // name; either one unresolvable gives false.
    std::wstring prefix = ResolvedPath(folder);
    const std::wstring full = ResolvedPath(path);
    if (prefix.empty() || full.empty())
        return false;
    if (prefix.back() != L'\\')
        prefix += L'\\';
    // The backslash on the prefix keeps "C:\Game2\x" out of "C:\Game", and the length test keeps
    // the folder itself out. Only the prefix is compared, ignoring case.
    return full.size() > prefix.size() &&
           CompareStringOrdinal(full.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

int ReadOwnStamp(std::string* digest) {
    // Looked up in this process's own image.
    HRSRC found = FindResourceW(nullptr, L"LORNSTAMP", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found)
        return STAMP_NONE;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A failed load passes no data and a size of 0 to ReadStamp, which gives the result.
    return ReadStamp(data, data ? SizeofResource(nullptr, found) : 0, digest);
}

void PackageSeal::Open(const std::string& gameDir) {
    std::string digest;
    const int stamp = ReadOwnStamp(&digest);
    OpenWithStamp(gameDir, stamp, digest);
}

void PackageSeal::OpenWithStamp(const std::string& gameDir, int stamp, const std::string& digest) {
    // Everything from an earlier opening is dropped first.
    gameDir_ = gameDir;
    entries_.clear();
    fullPaths_.clear();
    problem_.clear();
    if (stamp != STAMP_FILLED) {
        state_ = SEAL_UNSTAMPED;
        return;
    }
    // The seal stays broken until every check passes, so each early return leaves a broken seal
    // with problem_ saying why.
    state_ = SEAL_BROKEN;
    const std::string path = gameDir + "\\" + PACKAGE_MANIFEST_PATH;
    // Held with read sharing only, so the manifest cannot change between reading it and hashing
    // it.
    FileHandle file(OpenHeld(path));
    std::string bytes;
    if (!file) {
        problem_ = "the manifest " + std::string(PACKAGE_MANIFEST_PATH) + " is missing";
        return;
    }
    if (!ReadWhole(file.get(), bytes)) {
        problem_ = "the manifest " + std::string(PACKAGE_MANIFEST_PATH) + " cannot be read";
        return;
    }
    // The manifest's bytes must hash to the digest carried in the stamp.
    if (Sha256Hex(bytes.data(), bytes.size()) != digest) {
        problem_ = "the manifest " + std::string(PACKAGE_MANIFEST_PATH) +
                   " is not the one the launcher was built with";
        return;
    }
    int line = 0;
    std::string reason;
    if (!ParseManifest(bytes, entries_, &line, &reason)) {
        problem_ = Format("the manifest %s is invalid (line %d: %s)", PACKAGE_MANIFEST_PATH, line,
                          reason.c_str());
        return;
    }
    for (const ManifestEntry& entry : entries_)
        fullPaths_.push_back(ResolvedPath(gameDir + "\\" + Utf8FromGbk(entry.path)));
    state_ = SEAL_VALID;
}

std::string PackageSeal::Describe() const {
    switch (state_) {
    case SEAL_UNSTAMPED:
        return "the payloads were not verified (the launcher carries no stamp)";
    case SEAL_VALID:
        return Format("verified against %s (%u files)", PACKAGE_MANIFEST_PATH,
                      static_cast<unsigned>(entries_.size()));
    default:
        return problem_ + ": no file of the package is used with rights";
    }
}

const ManifestEntry* PackageSeal::Find(const std::string& path) const {
    // A linear search over resolved forms, so a relative path, another case or a short name of the
    // same file still finds its entry; null when nothing matches.
    const std::wstring full = ResolvedPath(path);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (SamePath(full, fullPaths_[i]))
            return &entries_[i];
    return nullptr;
}

bool PackageSeal::Refuse(const std::string& path, const std::string& reason,
                         std::string* why) const {
    // Always returns false, which lets callers write reason.empty() || Refuse(...).
    if (why)
        *why = path + " does not match the package (" + reason + ")";
    return false;
}

std::string PackageSeal::Judge(const ManifestEntry* entry, HANDLE file, DWORD openError,
                               std::string* bytes) const {
    // Checks run in this order: a broken seal refuses every file, then an unlisted file, one that
    // cannot be opened, a wrong size and a wrong digest. An empty string means the file matches.
    if (state_ == SEAL_BROKEN)
        return problem_;
    if (!entry)
        return "the manifest does not list it";
    if (file == INVALID_HANDLE_VALUE)
        return openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND
                   ? "missing"
                   : "it cannot be read";
    std::string hex;
    uint64_t size = 0;
    // Reading stops soon after the listed size is passed, so an oversized file is never hashed to
    // its end.
    if (!Digest(file, entry->size, hex, size, bytes))
        return "it cannot be read";
    if (size != entry->size)
        return "its size differs";
    if (hex != entry->sha256)
        return "its bytes differ";
    return std::string();
}

bool PackageSeal::Check(const std::string& path, std::string* why) const {
    // When the seal does not verify, every file is accepted.
    if (!Verifies())
        return true;
    // The file is held only while it is judged; the handle closes when this returns.
    FileHandle file(OpenHeld(path));
    const DWORD openError = file ? 0 : GetLastError();
    const std::string reason = Judge(Find(path), file.get(), openError, nullptr);
    return reason.empty() || Refuse(path, reason, why);
}

bool PackageSeal::Read(const std::string& path, std::string& bytes, std::string* why) const {
    bytes.clear();
    FileHandle file(OpenHeld(path));
    const DWORD openError = file ? 0 : GetLastError();
    if (!Verifies()) {
        // Without verification, the file is read whole, within ReadWhole's size cap.
        if (file && ReadWhole(file.get(), bytes))
            return true;
        if (why)
            *why = path + " cannot be read";
        return false;
    }
    // The bytes are gathered while they are hashed, so the caller gets exactly the bytes that
    // matched rather than a second read.
    const std::string reason = Judge(Find(path), file.get(), openError, &bytes);
    if (reason.empty())
        return true;
    // Nothing of a file that does not match reaches the caller.
    bytes.clear();
    return Refuse(path, reason, why);
}

FileHandle PackageSeal::Hold(const std::string& path, std::string* why) const {
    FileHandle file(OpenHeld(path));
    const DWORD openError = file ? 0 : GetLastError();
    // Without verification, the handle is returned as opened, invalid or not.
    if (!Verifies())
        return file;
    // Judge reads the whole file, which leaves the file pointer at its end.
    const std::string reason = Judge(Find(path), file.get(), openError, nullptr);
    if (!reason.empty()) {
        Refuse(path, reason, why);
        return FileHandle();
    }
    // The caller reads from the start, or only holds.
    SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
    return file;
}

bool PackageSeal::CheckCopy(const std::string& path, const std::string& copyPath,
                            std::string* why) const {
    if (!Verifies())
        return true;
    FileHandle file(OpenHeld(copyPath));
    const DWORD openError = file ? 0 : GetLastError();
    // The entry is found by the original path, but the bytes judged are the copy's, so the file
    // that runs is the file that was checked.
    const std::string reason = Judge(Find(path), file.get(), openError, nullptr);
    return reason.empty() || Refuse(path, reason, why);
}

PayloadCache::~PayloadCache() {
    Clear();
}

bool PayloadCache::Create(std::string* why) {
    wchar_t data[MAX_PATH] = {};
    // The machine's folder as the shell knows it: the ProgramData variable
    // comes from the environment, which the player can set.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data))) {
        if (why)
            *why = "the program data folder is unknown";
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Protected (inherits nothing from the folder above, where every user
    // may create folders); full control for SYSTEM and Administrators only,
    // passed on to everything below.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr)) {
        if (why)
            *why = "no access list for the cache";
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    // A new folder of a name nobody can have guessed: one made before, by
    // anyone, is never used.
    for (int tries = 0; tries < 4 && dir_.empty(); ++tries) {
        GUID guid;
        wchar_t text[40] = {};
        if (FAILED(CoCreateGuid(&guid)) || !StringFromGUID2(guid, text, 40))
            break;
        const std::wstring folder = std::wstring(data) + L"\\lorn-payload-" + text;
        // A name already taken fails with ERROR_ALREADY_EXISTS and another GUID is tried; any
        // other error stops the loop.
        if (CreateDirectoryW(folder.c_str(), &attributes))
            dir_ = Utf8(folder);
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    // The descriptor is freed whether or not a folder was made.
    LocalFree(descriptor);
    if (dir_.empty() && why)
        *why = "the cache cannot be made below " + Utf8(data);
    return !dir_.empty();
}

std::string PayloadCache::Place(const PackageSeal& seal, const std::string& path,
                                std::string* why) {
    if (dir_.empty() && !Create(why))
        return std::string();
    // Each payload gets its own numbered subfolder (1, 2, ...) and keeps its file name, so two
    // payloads with the same name never collide. The subfolder is made without attributes and
    // takes the access list the cache folder passes down.
    const std::string folder = dir_ + Format("\\%d", ++placed_);
    const size_t slash = path.find_last_of('\\');
    const std::string copy = folder + "\\" + (slash == std::string::npos ? path : path.substr(slash + 1));
    // CopyFileW is told to fail when the copy already exists.
    if (!CreateDirectoryW(FilePathW(folder).c_str(), nullptr) ||
        !CopyFileW(FilePathW(path).c_str(), FilePathW(copy).c_str(), TRUE)) {
        if (why)
            *why = path + " cannot be copied to " + folder + " (" +
                   Format("error %lu", GetLastError()) + ")";
        return std::string();
    }
    // A copy that does not match is deleted at once; its subfolder stays until Clear.
    if (!seal.CheckCopy(path, copy, why)) {
        DeleteFileW(FilePathW(copy).c_str());
        return std::string();
    }
    return copy;
}

void PayloadCache::Clear() {
    // Does nothing when no cache was made. Afterwards, a later Place makes a new folder.
    if (dir_.empty())
        return;
    RemoveTree(Wide(dir_));
    dir_.clear();
}

void PayloadFilesOf(const CDeployAction& action, const ActionResolution& resolved,
                    const std::string& gameDir, StringList& files) {
    // A record that does not act names no file.
    if (!resolved.acts)
        return;
    switch (action.typeId) {
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        if (!resolved.source.empty())
            files.push_back(resolved.source);
        return;
    case ACTION_REGSVR_COMMAND:
    case ACTION_DLL_REGISTER: {
        StringList libraries;
        AddRegisteredLibraries(action, resolved, libraries);
        // Only libraries inside the game folder are listed; a library elsewhere, such as one of
        // the system's, is not checked.
        for (const std::string& library : libraries)
            if (LiesInFolder(gameDir, library))
                files.push_back(library);
        return;
    }
    default:
        return;
    }
}

std::string RecordMismatch(const PackageSeal& seal, const CDeployAction& action,
                           const ActionResolution& resolved, const std::string& gameDir) {
    // When the seal does not verify, nothing is reported.
    if (!seal.Verifies())
        return std::string();
    StringList files;
    PayloadFilesOf(action, resolved, gameDir, files);
    std::string why;
    // The first file that does not match gives the reason, and the rest are not checked.
    for (const std::string& file : files)
        if (!seal.Check(file, &why))
            return why;
    return std::string();
}
