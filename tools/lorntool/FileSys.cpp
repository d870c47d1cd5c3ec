/*
 * Implements the file work of the package commands once for Windows, through its W functions, and
 * once for POSIX systems. ReadRegular and ProbeRegular share one Regular routine that tells an
 * absent name from one that is there but refused, checks the entry's kind and size before any byte
 * is read, and leaves the caller's buffer untouched unless the read succeeds. Folder, Parent and
 * SplitPath do the string work that MakeDirs, StaysInside, Absolute and RelativeTo build on.
 * LastErrorText must be called straight after the failing call, because it reads errno or
 * GetLastError as they stand then.
 */
#include "tools/lorntool/FileSys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lorntool/WinCase.h"

#ifdef _WIN32
#include <windows.h>

#include "base/WinText.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fsys {

namespace {

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

// Splits at '/' and at kSep and keeps empty parts, so "/a//b/" gives "", "a", "", "b", "". On
// Linux kSep is '/', so a backslash stays inside a part.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/' || c == kSep) {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(part);
    return parts;
}

// Parts compare without regard to case on Windows and byte for byte elsewhere, as the two systems
// match names.
bool SamePart(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return lstrcmpiW(Wide(a).c_str(), Wide(b).c_str()) == 0;
#else
    return a == b;
#endif
}

std::string TooLarge(uint64_t size, uint64_t maxBytes) {
    return std::to_string(size) + " bytes, more than the limit of " + std::to_string(maxBytes);
}

}  // namespace

#ifndef _WIN32
// The exact name is tried first, so no listing is needed in the common case. Otherwise the first
// entry in readdir order whose folded name matches wins, even when several entries fold alike.
std::string FindNoCase(const std::string& dir, const std::string& name) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0)
        return name;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return std::string();
    std::string found;
    const std::string folded = FoldUtf8Name(name);
    while (dirent* entry = readdir(d)) {
        if (FoldUtf8Name(entry->d_name) == folded) {
            found = entry->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}
#endif

bool WriteWhole(const std::string& path, const std::string& bytes) {
#ifdef _WIN32
    FILE* file = _wfopen(Wide(path).c_str(), L"wb");
#else
    FILE* file = fopen(path.c_str(), "wb");
#endif
    if (!file)
        return false;
    // fclose runs even when the write came up short, because it is evaluated before ok. Buffered
    // data can still fail to reach the file at close, so both results must be true.
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = fclose(file) == 0 && ok;
    return ok;
}

#ifdef _WIN32
std::string LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n && text ? Utf8(text, n) : std::string();
    if (text)
        LocalFree(text);
    // Drops the line break and final period that system messages end with, so the text can sit
    // inside a longer sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // A code with no system text is still reported, as "error 5" for code 5.
    if (message.empty())
        return "error " + std::to_string(code);
    return message;
}

namespace {

// ReadRegular, and ProbeRegular without bytes.
int Regular(const std::string& path, uint64_t maxBytes, std::string* bytes,
            std::string& reason) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // Only the two not-found codes count as absent. Any other reason the attributes cannot be
    // read, such as a denied access, is a failure.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        reason = LastErrorText();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? READ_ABSENT
                                                                            : READ_FAILED;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = "a folder, not a file";
        return READ_FAILED;
    }
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = LastErrorText();
        return READ_FAILED;
    }
    LARGE_INTEGER size = {};
    int status = READ_OK;
    // A pipe or character device reports a type other than disk and is refused before anything is
    // read from it.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        reason = "not a regular file";
        status = READ_FAILED;
    } else if (!GetFileSizeEx(file, &size)) {
        reason = LastErrorText();
        status = READ_FAILED;
    } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        reason = TooLarge(static_cast<uint64_t>(size.QuadPart), maxBytes);
        status = READ_FAILED;
    }
    std::string out;
    char chunk[65536];
    // A probe passes no buffer, so the loop is skipped; the file has still been opened, which
    // proves it can be read.
    while (status == READ_OK && bytes) {
        DWORD n = 0;
        if (!::ReadFile(file, chunk, sizeof(chunk), &n, nullptr)) {
            reason = LastErrorText();
            status = READ_FAILED;
        } else if (n == 0) {
            break;
        } else if (out.size() + n > maxBytes) {
            reason = TooLarge(out.size() + n, maxBytes);
            status = READ_FAILED;
        } else {
            out.append(chunk, n);
        }
    }
    CloseHandle(file);
    // The result is swapped in only on success, so a failed read leaves the caller's bytes as they
    // were.
    if (status == READ_OK && bytes)
        bytes->swap(out);
    return status;
}

}  // namespace

int EntryAt(const std::string& path, bool follow) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ENTRY_NONE;
    // Without follow, a reparse point is reported as a link. With follow, the same attributes are
    // classified by their remaining bits.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !follow)
        return ENTRY_LINK;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return ENTRY_DIR;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return ENTRY_OTHER;
    return ENTRY_FILE;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    // Trailing separators are stripped first, so "game\" and "game" both search "game\*".
    const HANDLE search = FindFirstFileW(Wide(Folder(dir) + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = Utf8(entry.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

uint64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return 0;
    // The size comes in two 32-bit halves: high 1 and low 0 give 4294967296.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        // No access rights and backup semantics let a folder be opened as well as a file, with
        // other processes' sharing left open.
        const HANDLE file = CreateFileW(Wide(*paths[i]).c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return lstrcmpiW(Wide(Absolute(a)).c_str(), Wide(Absolute(b)).c_str()) == 0;
        const BOOL got = GetFileInformationByHandle(file, &info[i]);
        CloseHandle(file);
        if (!got)
            return false;
    }
    // One file is the same volume serial number plus the same 64-bit file index.
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// Windows has no realpath for every system we run on: a path stays inside
// when its full form lies below dir's and no part of it below dir is a
// reparse point.
bool StaysInside(const std::string& dir, const std::string& path) {
    const std::string base = Absolute(dir), full = Absolute(path);
    if (full.size() < base.size() ||
        lstrcmpiW(Wide(full.substr(0, base.size())).c_str(), Wide(base).c_str()) != 0)
        return false;
    if (full.size() == base.size())
        return true;
    // Stops a name that merely begins like dir: base "C:\game" and full "C:\games\x" share the
    // prefix, but the next character is 's'. A base ending in a backslash, such as "C:\", already
    // ends at a boundary.
    if (full[base.size()] != '\\' && base.back() != '\\')
        return false;
    // Each ancestor from full up to just below base is examined without following links. Parts
    // that do not exist yet give ENTRY_NONE and pass.
    for (std::string at = full; at.size() > base.size(); at = Parent(at)) {
        if (EntryAt(at) == ENTRY_LINK)
            return false;
    }
    return true;
}

bool IsDir(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirs(const std::string& path) {
    if (path.empty() || IsDir(path))
        return true;
    const std::string parent = Parent(path);
    // Parents are made first. The recursion stops at "." or where Parent returns the path itself,
    // as it does at "/".
    if (parent != path && parent != "." && !MakeDirs(parent))
        return false;
    // A failed create still counts when the folder exists now, for example when it was made
    // meanwhile.
    return CreateDirectoryW(Wide(path).c_str(), nullptr) || IsDir(path);
}

std::string Absolute(const std::string& path) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(Wide(path).c_str(), MAX_PATH * 4, buffer, nullptr);
    // GetFullPathNameW returns the needed size when the buffer is too small, so n at or above the
    // buffer size means no result, and path is returned unchanged. Links are not resolved here.
    return n > 0 && n < MAX_PATH * 4 ? Folder(Utf8(buffer, n)) : path;
}

// Paths are UTF-8 here as everywhere in the program; the W functions take
// them.
bool FromUtf8(const std::string& utf8, std::string& path) {
    path = utf8;
    return true;
}

std::string ToUtf8(const std::string& path) {
    return path;
}
#else
std::string LastErrorText() {
    return strerror(errno);
}

namespace {

// ReadRegular, and ProbeRegular without bytes.
int Regular(const std::string& path, uint64_t maxBytes, std::string* bytes,
            std::string& reason) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        const int code = errno;
        struct stat link;
        // stat follows links. The name is absent only when lstat finds nothing either; a link
        // whose target is missing fails with ENOENT on stat, but lstat succeeds, so it is reported
        // as "a link to nothing" and READ_FAILED.
        const bool absent = (code == ENOENT || code == ENOTDIR) && lstat(path.c_str(), &link) != 0;
        // lstat may have overwritten errno, and LastErrorText reads it.
        errno = code;
        reason = code == ENOENT && !absent ? "a link to nothing" : LastErrorText();
        return absent ? READ_ABSENT : READ_FAILED;
    }
    if (S_ISDIR(st.st_mode)) {
        reason = "a folder, not a file";
        return READ_FAILED;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file (a FIFO, socket or device)";
        return READ_FAILED;
    }
    // The size is refused before open, so nothing is read from an oversized file.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        reason = TooLarge(static_cast<uint64_t>(st.st_size), maxBytes);
        return READ_FAILED;
    }
    // Non-blocking, so that a FIFO put there since the test above is not
    // waited on; it fails the test below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = LastErrorText();
        return READ_FAILED;
    }
    int status = READ_OK;
    // The descriptor is checked again, because the entry could have been replaced between stat and
    // open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file (a FIFO, socket or device)";
        status = READ_FAILED;
    }
    std::string out;
    char chunk[65536];
    while (status == READ_OK && bytes) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = LastErrorText();
            status = READ_FAILED;
        } else if (n == 0) {
            break;
        } else if (out.size() + static_cast<size_t>(n) > maxBytes) {
            reason = TooLarge(out.size() + static_cast<size_t>(n), maxBytes);
            status = READ_FAILED;
        } else {
            out.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (status == READ_OK && bytes)
        bytes->swap(out);
    return status;
}

}  // namespace

int EntryAt(const std::string& path, bool follow) {
    struct stat st;
    // Only lstat can report a link, so ENTRY_LINK is never returned with follow.
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        return ENTRY_NONE;
    if (S_ISLNK(st.st_mode))
        return ENTRY_LINK;
    if (S_ISDIR(st.st_mode))
        return ENTRY_DIR;
    return S_ISREG(st.st_mode) ? ENTRY_FILE : ENTRY_OTHER;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

uint64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                               : 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0)
        return a == b;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool StaysInside(const std::string& dir, const std::string& path) {
    char buffer[PATH_MAX];
    // dir must exist and resolve; otherwise nothing counts as inside it.
    if (!realpath(dir.c_str(), buffer))
        return false;
    const std::string base = buffer;
    // The deepest part of path that exists, every link on it followed.
    std::string at = path;
    // Walks up by text until a part resolves. For "/g/new/f", with only "/g" existing, "/g" is
    // resolved.
    while (!realpath(at.c_str(), buffer)) {
        const std::string parent = Parent(at);
        // Parent returns its argument at "/" and at ".", which ends the walk with no part found.
        if (parent == at)
            return false;
        at = parent;
    }
    const std::string real = buffer;
    // Needs a '/' after the prefix: base "/g" rejects "/gx/y" because real[2] is 'x'. A base of
    // "/" holds every path.
    return real == base ||
           (real.compare(0, base.size(), base) == 0 &&
            (base == "/" || real[base.size()] == '/'));
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool MakeDirs(const std::string& path) {
    if (path.empty() || IsDir(path))
        return true;
    const std::string parent = Parent(path);
    if (parent != path && parent != "." && !MakeDirs(parent))
        return false;
    // The mode 0777 is reduced by the process umask. A failed mkdir still counts when the folder
    // exists now.
    return mkdir(path.c_str(), 0777) == 0 || IsDir(path);
}

std::string Absolute(const std::string& path) {
    char buffer[PATH_MAX];
    // An existing path comes back with every link resolved.
    if (realpath(path.c_str(), buffer))
        return buffer;
    std::string full = path;
    if (path.empty() || path[0] != '/') {
        if (!getcwd(buffer, sizeof(buffer)))
            return path;
        full = std::string(buffer) + "/" + path;
    }
    // Not there yet: "." and ".." taken out by the letter.
    std::vector<std::string> parts;
    // Empty parts and "." are dropped, and ".." removes the part before it, or nothing at the
    // root. With cwd "/home/u", "a/./b/../c" becomes "/home/u/a/c".
    for (const std::string& part : SplitPath(full)) {
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

bool FromUtf8(const std::string& utf8, std::string& path) {
    path = utf8;
    return true;
}

std::string ToUtf8(const std::string& path) {
    return path;
}
#endif

int ReadRegular(const std::string& path, uint64_t maxBytes, std::string& bytes,
                std::string& reason) {
    return Regular(path, maxBytes, &bytes, reason);
}

int ProbeRegular(const std::string& path, std::string& reason) {
    // UINT64_MAX never refuses a size, and a null buffer skips the reading loop, so only the
    // entry's kind and whether it opens are tested.
    return Regular(path, UINT64_MAX, nullptr, reason);
}

std::string Folder(const std::string& path) {
    std::string dir = path;
    // Strips '/' and '\' on either system but keeps a root: "game//" becomes "game", while "/" and
    // "C:\" stay as they are.
    while (dir.size() > 1 && IsSep(dir.back()) && !(dir.size() == 3 && dir[1] == ':'))
        dir.pop_back();
    return dir;
}

// Cuts at the last separator after trailing ones are stripped: "/a/b/" gives "/a", "/a" gives "/",
// and "a" gives ".".
std::string Parent(const std::string& path) {
    const std::string file = Folder(path);
    size_t cut = std::string::npos;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '/' || file[i] == kSep)
            cut = i;
    }
    if (cut == std::string::npos)
        return ".";
    if (cut == 0)
        return file.substr(0, 1);
    return file.substr(0, cut);
}

std::string RelativeTo(const std::string& path, const std::string& base) {
    const std::vector<std::string> p = SplitPath(path), b = SplitPath(base);
    // The first parts must match: "" for two absolute POSIX paths, or the same drive on Windows.
    // Otherwise path is returned as given.
    if (p.empty() || b.empty() || !SamePart(p[0], b[0]))
        return path;
    size_t common = 0;
    while (common < p.size() && common < b.size() && SamePart(p[common], b[common]))
        ++common;
    std::string out;
    // One "../" for each base part left past the common prefix; an empty trailing part, as in
    // "/g/tools/", adds none.
    for (size_t i = common; i < b.size(); ++i) {
        if (!b[i].empty())
            out += "../";
    }
    // With path "/g/data/x.pak" and base "/g/tools", the common prefix is "", "g", so the result
    // is "../data/x.pak"; equal paths give ".".
    for (size_t i = common; i < p.size(); ++i)
        out += p[i] + (i + 1 < p.size() ? "/" : "");
    return out.empty() ? "." : out;
}

}  // namespace fsys
