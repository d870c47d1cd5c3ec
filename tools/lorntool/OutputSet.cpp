/*
 * Writes a set of output files below one folder so that a failure leaves the folder as it was, as
 * far as the file system allows. Entries are added as bytes, as a copy of a source file, as bytes
 * a maker fills, or as a source read whole and edited; Commit then runs Check, Write and Rename in
 * that order. Write puts each entry under a temporary name beside its target and records the name,
 * parts, temporary name, size and digest that Rename and Undo work from. Rename moves any old file
 * aside to a backup name and renames the new one in. Undo uses renamed_ and madeDirs_ to take back
 * what was done. Each write or rename goes through a Folder that pins the path from the output
 * folder down, so a link put in place of a checked folder sends nothing elsewhere.
 */
#include "tools/lorntool/OutputSet.h"

#include <cstdio>
#include <map>
#include <random>

#include "base/Sha256.h"
#include "base/Unicode.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Interrupt.h"
#include "tools/lorntool/WinCase.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "base/WinText.h"
#else
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The file functions take no longer path without the \\?\ form.
const size_t kPathMax = MAX_PATH - 1;

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

// Removes only an empty folder, so when Undo calls it on a folder it made, one that still holds
// something stays.
bool RemoveOneDir(const std::string& path) {
    return RemoveDirectoryW(Wide(path).c_str()) != FALSE;
}

// A folder below the output folder, held open from the output folder down
// without leave to rename or remove any of them, so that none can be
// swapped for a link while the build writes: names through it reach the
// folders that were checked. Each is judged by what was opened.
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // The handles are closed only here, so the folders stay pinned for as long as the Folder
    // lives; Write, Rename and Undo each open a new Folder for every entry.
    ~Folder() {
        for (HANDLE held : held_)
            CloseHandle(held);
    }

    // dir, then each of parts below it; a missing one is made when made is
    // given (its path appended), a link at any level below dir is refused.
    bool Open(const std::string& dir, const std::vector<std::string>& parts,
              std::vector<std::string>* made, std::string& reason) {
        // path_ grows one part at a time; after Open it names the deepest folder, which At joins
        // names onto.
        path_ = dir;
        // The output folder itself is opened following links; only the levels below it must be
        // real folders.
        if (!Hold(false, reason))
            return false;
        for (const std::string& part : parts) {
            path_ += "\\" + part;
            if (made && fsys::EntryAt(path_) == fsys::ENTRY_NONE) {
                if (!CreateDirectoryW(Wide(path_).c_str(), nullptr)) {
                    reason = "cannot create " + path_ + ": " + fsys::LastErrorText();
                    return false;
                }
                // Made folders are recorded from the outer one inwards, so Undo, walking the list
                // backwards, removes the innermost first.
                made->push_back(path_);
            }
            // Hold runs after any making, so a folder just created is also checked and pinned.
            if (!Hold(true, reason))
                return false;
        }
        return true;
    }
    std::string At(const std::string& name) const { return path_ + "\\" + name; }

private:
    bool Hold(bool refuseLink, std::string& reason) {
        // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder, and
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so that its
        // attribute shows. Leaving FILE_SHARE_DELETE out of the sharing keeps others from renaming
        // or removing the folder while it is held.
        const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (refuseLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
        const HANDLE held = CreateFileW(Wide(path_).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        flags, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            reason = "cannot open " + path_ + ": " + fsys::LastErrorText();
            return false;
        }
        // The handle is kept before the checks below, so the destructor closes it even when a
        // check fails.
        held_.push_back(held);
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(held, &info)) {
            reason = "cannot open " + path_ + ": " + fsys::LastErrorText();
            return false;
        }
        // The reparse attribute only shows when the link itself was opened, which is why the top
        // folder, opened through links, is not judged by it.
        if (refuseLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            reason = path_ + " is a symbolic link, and lorntool writes nothing through a link";
            return false;
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            reason = path_ + " is no folder";
            return false;
        }
        return true;
    }

    std::string path_;
    std::vector<HANDLE> held_;
};

bool RemoveAt(const Folder& folder, const std::string& name) {
    return DeleteFileW(Wide(folder.At(name)).c_str()) != FALSE;
}

bool RenameAt(const Folder& folder, const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(folder.At(from)).c_str(), Wide(folder.At(to)).c_str(), 0) != FALSE;
}

// A rename that fails, with taken set, where something has the new name.
bool RenameAside(const Folder& folder, const std::string& from, const std::string& to,
                 bool& taken) {
    if (RenameAt(folder, from, to))
        return true;
    // The error is read at once, before another call can change it.
    const DWORD error = GetLastError();
    taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return false;
}

// The path of what handle has open, as the system names it (links
// resolved, without the \\?\ prefix); empty when it cannot say.
std::string OpenedPath(HANDLE handle) {
    // On success the call returns the length without its NUL, which is below the buffer's size;
    // when the buffer is short it returns the length it needs, and the second attempt makes room
    // for that.
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return std::string();
        if (n < path.size()) {
            path.resize(n);
            // A path of the form \\?\UNC\server\share becomes \\server\share, and \\?\C:\x becomes
            // C:\x, so both sides of OpenedInside compare in the same form.
            if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
                path = L"\\\\" + path.substr(8);
            else if (path.compare(0, 4, L"\\\\?\\") == 0)
                path.erase(0, 4);
            return Utf8(path);
        }
        path.assign(n + 1, L'\0');
    }
    return std::string();
}

// Whether the file open as handle lies inside the folder within, by what
// the system opened rather than by the name it was asked for (a name may be
// made a link to anywhere after it was checked); where is what was opened.
bool OpenedInside(HANDLE handle, const std::string& within, std::string& where) {
    // within is opened following links, so base is its resolved path, in the same form as the
    // opened file's.
    const HANDLE dir = CreateFileW(Wide(within).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return false;
    std::string base = OpenedPath(dir);
    CloseHandle(dir);
    where = OpenedPath(handle);
    if (base.empty() || where.empty())
        return false;
    // The trailing separator keeps a sibling from passing. With a base of C:\game\, the path
    // C:\game2\x shares only C:\game, not the separator after it. The size test keeps the folder
    // itself out.
    if (base.back() != '\\')
        base += '\\';
    // Both prefixes are folded before they are compared, so a folder the system spells in another
    // case still matches.
    return where.size() > base.size() &&
           FoldUtf8Name(where.substr(0, base.size())) == FoldUtf8Name(base);
}

// Opens source for reading, held so that it cannot be changed or replaced
// while it is read: a regular file, lying inside within unless within is
// empty. INVALID_HANDLE_VALUE after saying why.
HANDLE OpenSource(const std::string& source, const std::string& within, std::string& reason) {
    const HANDLE in = CreateFileW(Wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    std::string where = source;
    // GetFileType refuses pipes, consoles and devices, and the directory attribute refuses
    // folders; both are reported as not a regular file.
    if (in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(in, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = in == INVALID_HANDLE_VALUE ? fsys::LastErrorText() : "not a regular file";
    } else if (!within.empty() && !OpenedInside(in, within, where)) {
        reason = "it now leads outside the project file's folder (" + where +
                 "); build with --allow-outside to take it from there";
    } else {
        return in;
    }
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    return INVALID_HANDLE_VALUE;
}

// Writes a new file name in folder from bytes, or from source when it is
// given; readFailed tells which side failed, taken that the name was there
// already (and is left alone), created that the file was made.
bool WriteNew(const Folder& folder, const std::string& name, const std::string& bytes,
              const std::string& source, const std::string& within, uint64_t& written,
              Sha256& hash, std::string& reason, bool& readFailed, bool& taken, bool& created) {
    // CREATE_NEW fails when anything already has the name, which is reported as taken. A sharing
    // mode of 0 keeps others off the temporary file while it is written.
    HANDLE out = CreateFileW(Wide(folder.At(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        reason = fsys::LastErrorText();
        return false;
    }
    // Set as soon as the file exists, so Write removes a partial temporary file after any later
    // failure.
    created = true;
    HANDLE in = INVALID_HANDLE_VALUE;
    bool ok = true;
    if (!source.empty()) {
        in = OpenSource(source, within, reason);
        if (in == INVALID_HANDLE_VALUE) {
            ok = false;
            readFailed = true;
        }
    }
    // Both kinds of content pass in 64 KiB chunks, so Interrupted is checked between chunks. From
    // 150000 bytes, the chunks are 65536, 65536 and 18928, and then n is 0.
    char chunk[65536];
    size_t offset = 0;
    while (ok) {
        if (Interrupted()) {
            reason = "interrupted";
            ok = false;
            break;
        }
        const char* data = chunk;
        DWORD n = 0;
        if (source.empty()) {
            // offset only ever advances by n, which is at most what remains, so the subtraction
            // stays within range.
            n = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, sizeof(chunk)));
            data = bytes.data() + offset;
            offset += n;
        } else if (!ReadFile(in, chunk, sizeof(chunk), &n, nullptr)) {
            reason = fsys::LastErrorText();
            ok = false;
            readFailed = true;
            break;
        }
        // n is 0 at the end of the bytes or of the source; an empty source makes a zero-byte file.
        if (n == 0)
            break;
        DWORD put = 0;
        if (!WriteFile(out, data, n, &put, nullptr) || put != n) {
            reason = fsys::LastErrorText();
            ok = false;
        }
        // The hash and count follow what was written, so the digest and size that Write records
        // describe the temporary file's content.
        hash.Update(data, put);
        written += put;
    }
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    // A close error is reported only when nothing failed before, so the first reason is the one
    // kept.
    if (!CloseHandle(out) && ok) {
        reason = fsys::LastErrorText();
        ok = false;
    }
    return ok;
}

// The whole of a source file, at most maxBytes.
bool ReadSource(const std::string& source, const std::string& within, uint64_t maxBytes,
                std::string& bytes, std::string& reason) {
    const HANDLE in = OpenSource(source, within, reason);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char chunk[65536];
    bool ok = true;
    // The total is checked before it passes maxBytes. With maxBytes of 100000, a first chunk of
    // 65536 passes, but a second would bring the total to 131072, which fails with "more than
    // 100000 bytes".
    for (DWORD n = 0; ok; bytes.append(chunk, n)) {
        if (!ReadFile(in, chunk, sizeof(chunk), &n, nullptr)) {
            reason = fsys::LastErrorText();
            ok = false;
        } else if (n == 0) {
            break;
        } else if (bytes.size() + n > maxBytes) {
            reason = "more than " + std::to_string(maxBytes) + " bytes";
            ok = false;
        }
    }
    CloseHandle(in);
    return ok;
}
#else
// One byte of the system's limit is left for the terminating NUL, as MAX_PATH - 1 is on Windows.
const size_t kPathMax = PATH_MAX - 1;

// Only feeds TempName, so that temporary names of two processes differ.
unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

bool RemoveOneDir(const std::string& path) {
    return rmdir(path.c_str()) == 0;
}

// A folder below the output folder, opened one name at a time and never
// through a link, so that a folder swapped for a link while the build runs
// sends nothing elsewhere: every file is made and renamed through it.
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // Only the deepest folder's descriptor is held; each level's is closed once the next one is
    // open.
    ~Folder() {
        if (fd_ >= 0)
            close(fd_);
    }

    // dir, then each of parts below it; a missing one is made when made is
    // given (its path appended), a link at any level below dir is refused.
    bool Open(const std::string& dir, const std::vector<std::string>& parts,
              std::vector<std::string>* made, std::string& reason) {
        // O_DIRECTORY makes the open fail on anything but a folder; dir itself may be reached
        // through links.
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            reason = "cannot open " + dir + ": " + fsys::LastErrorText();
            return false;
        }
        std::string at = dir;
        for (const std::string& part : parts) {
            at += "/" + part;
            const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            // openat resolves part inside the folder already held, not through the path string.
            // O_NOFOLLOW makes the open fail when part is a link.
            int next = openat(fd_, part.c_str(), flags);
            // Only a missing name is made, and only when made is given; Rename and Undo pass none,
            // so there they only open.
            if (next < 0 && errno == ENOENT && made) {
                if (mkdirat(fd_, part.c_str(), 0777) != 0) {
                    reason = "cannot create " + at + ": " + fsys::LastErrorText();
                    return false;
                }
                made->push_back(at);
                // The folder is opened again with the same flags after it is made, so a link put
                // there in between is still refused.
                next = openat(fd_, part.c_str(), flags);
            }
            if (next < 0) {
                struct stat st;
                // A failed open is reported as a link when the entry, looked at without following
                // it, is one; otherwise the system's reason is given.
                if (fstatat(fd_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    reason = at + " is a symbolic link, and lorntool writes nothing through a link";
                else
                    reason = "cannot open " + at + ": " + fsys::LastErrorText();
                return false;
            }
            // The parent's descriptor is closed only after the child is open, so a folder is
            // always held.
            close(fd_);
            fd_ = next;
        }
        return true;
    }
    // Borrowed: it stays valid only while this Folder lives.
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The name is resolved relative to the held folder's descriptor, never through the full path.
bool RemoveAt(const Folder& folder, const std::string& name) {
    return unlinkat(folder.Fd(), name.c_str(), 0) == 0;
}

bool RenameAt(const Folder& folder, const std::string& from, const std::string& to) {
    return renameat(folder.Fd(), from.c_str(), folder.Fd(), to.c_str()) == 0;
}

bool RenameAside(const Folder& folder, const std::string& from, const std::string& to,
                 bool& taken) {
    const int fd = folder.Fd();
    // With RENAME_NOREPLACE, the call fails with EEXIST rather than replacing something else that
    // has the new name.
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the flag: a second name, then the first let go.
    if (errno == EINVAL || errno == ENOSYS) {
        // linkat also refuses a name that exists, so the fallback keeps the same no-replace rule.
        // For a moment the file has both names, until unlinkat drops the old one.
        if (linkat(fd, from.c_str(), fd, to.c_str(), 0) == 0)
            return unlinkat(fd, from.c_str(), 0) == 0;
    }
    // taken is set only for EEXIST; any other error leaves it false, and Rename then stops.
    taken = errno == EEXIST;
    return false;
}

// Whether the file open as fd lies inside within, by what the system opened
// rather than by the name it was asked for (a name may be made a link to
// anywhere after it was checked).
bool OpenedInside(int fd, const std::string& within, std::string& where) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // The /proc/self/fd entry is a link to the opened file's path. readlink writes no NUL, so only
    // its n bytes are used.
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        where.assign(target, static_cast<size_t>(n));
        return fsys::StaysInside(within, where);
    }
    // Without /proc: the file the name leads to now must be the one opened.
    struct stat opened, named;
    // Without /proc, where still holds the name that was asked for. That name must lie inside
    // within and must reach the same device and inode as the file that was opened.
    return fstat(fd, &opened) == 0 && !where.empty() && fsys::StaysInside(within, where) &&
           stat(where.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

bool WriteAll(int fd, const char* data, size_t size, std::string& reason) {
    // write may take fewer bytes than asked, so the loop runs until all are written. EINTR is
    // retried; a return of 0 counts as a failure, since it would otherwise repeat without end.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = fsys::LastErrorText();
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens source for reading: a regular file, lying inside within unless
// within is empty. -1 after saying why.
int OpenSource(const std::string& source, const std::string& within, std::string& reason) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat test below then
    // refuses it as not regular.
    const int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    std::string where = source;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = in < 0 ? fsys::LastErrorText() : "not a regular file";
    } else if (!within.empty() && !OpenedInside(in, within, where)) {
        reason = "it now leads outside the project file's folder (" + where +
                 "); build with --allow-outside to take it from there";
    } else {
        return in;
    }
    if (in >= 0)
        close(in);
    return -1;
}

// The whole of a source file, at most maxBytes.
bool ReadSource(const std::string& source, const std::string& within, uint64_t maxBytes,
                std::string& bytes, std::string& reason) {
    const int in = OpenSource(source, within, reason);
    if (in < 0)
        return false;
    bytes.clear();
    char chunk[65536];
    bool ok = true;
    // EINTR is retried. A chunk that would pass maxBytes stops the read before it is appended:
    // with maxBytes of 100000, the second chunk of 65536 fails.
    while (ok) {
        const ssize_t n = read(in, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = fsys::LastErrorText();
            ok = false;
        } else if (n == 0) {
            break;
        } else if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            reason = "more than " + std::to_string(maxBytes) + " bytes";
            ok = false;
        } else {
            bytes.append(chunk, static_cast<size_t>(n));
        }
    }
    close(in);
    return ok;
}

bool WriteNew(const Folder& folder, const std::string& name, const std::string& bytes,
              const std::string& source, const std::string& within, uint64_t& written,
              Sha256& hash, std::string& reason, bool& readFailed, bool& taken, bool& created) {
    // O_CREAT with O_EXCL fails with EEXIST when the name is there at all, even as a link, and so
    // reports taken. The mode 0666 is narrowed by the process umask.
    const int out = openat(folder.Fd(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        taken = errno == EEXIST;
        reason = fsys::LastErrorText();
        return false;
    }
    created = true;
    bool ok = true;
    if (source.empty()) {
        // Bytes go in a single WriteAll; the count and hash take them only when it succeeds.
        ok = WriteAll(out, bytes.data(), bytes.size(), reason);
        written += ok ? bytes.size() : 0;
        hash.Update(bytes.data(), ok ? bytes.size() : 0);
    } else {
        const int in = OpenSource(source, within, reason);
        if (in < 0) {
            ok = false;
            readFailed = true;
        }
        char chunk[65536];
        // Interrupted is checked before each 64 KiB read, so a long copy can stop between chunks.
        while (ok) {
            if (Interrupted()) {
                reason = "interrupted";
                ok = false;
                break;
            }
            const ssize_t n = read(in, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                reason = fsys::LastErrorText();
                ok = false;
                readFailed = true;
            } else if (n == 0) {
                break;
            } else {
                ok = WriteAll(out, chunk, static_cast<size_t>(n), reason);
                written += ok ? static_cast<uint64_t>(n) : 0;
                hash.Update(chunk, ok ? static_cast<size_t>(n) : 0);
            }
        }
        if (in >= 0)
            close(in);
    }
    if (close(out) != 0 && ok) {
        reason = fsys::LastErrorText();
        ok = false;
    }
    return ok;
}
#endif

// The names of path below dir; empty when path is not below dir.
std::vector<std::string> PartsBelow(const std::string& dir, const std::string& path) {
    // Example: with dir /out, the path /out/a/b.txt gives ["a", "b.txt"], while /out itself or
    // /outer/x gives nothing.
    std::vector<std::string> parts;
    const std::string base = fsys::Folder(dir) + fsys::kSep;
    if (path.compare(0, base.size(), base) != 0)
        return parts;
    // Paths are UTF-8, whose bytes of a character all lie above 0x7F: a
    // byte is a separator wherever it is one.
    std::string part;
    // The loop runs up to i == size, so the last name is pushed as well.
    for (size_t i = base.size(); i <= path.size(); ++i) {
        if (i == path.size() || path[i] == fsys::kSep) {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(path[i]);
        }
    }
    return parts;
}

// Paths are turned to UTF-8 only for messages.
std::string Shown(const std::string& path) {
    return fsys::ToUtf8(path);
}

// A name beside a file for its new content or its old one: the process, the
// entry and a random part, so that a name is seldom taken; one that is taken
// is never used.
std::string TempName(size_t entry, const char* suffix) {
    // Made once and reused. Its 32 bits print as 8 hex digits, for example
    // .lorntool-4242-3-0a1b2c3d.tmp, which fits the 16-byte tag.
    static std::random_device random;
    char tag[16];
    snprintf(tag, sizeof(tag), "%08x", static_cast<unsigned>(random()));
    return ".lorntool-" + std::to_string(ProcessId()) + "-" + std::to_string(entry) + "-" + tag +
           suffix;
}

}  // namespace

OutputSet::OutputSet(const std::string& dir) : dir_(fsys::Folder(dir)) {}

// Each prefix of the path is looked up by its folded UTF-8 form, and the first spelling seen for
// it is kept. So "Out/Data/x" and then "Out/DATA/y" both land under "Data", and names that differ
// only in case become the same path for Check's test of writing twice.
std::string OutputSet::Spelt(const std::string& path) {
    std::string at = dir_;
    for (const std::string& part : PartsBelow(dir_, path)) {
        at += fsys::kSep + part;
        const auto known = spelt_.emplace(FoldUtf8Name(fsys::ToUtf8(at)), at).first;
        at = known->second;
    }
    return at;
}

// The index returned lets a caller refer to its entry; AddEdited uses it to add the edit.
size_t OutputSet::AddBytes(const std::string& path, const std::string& bytes) {
    Entry entry;
    entry.path = Spelt(path);
    entry.bytes = bytes;
    entries_.push_back(entry);
    return entries_.size() - 1;
}

size_t OutputSet::AddCopy(const std::string& path, const std::string& source,
                          const std::string& within) {
    Entry entry;
    entry.path = Spelt(path);
    entry.source = source;
    entry.within = within;
    entries_.push_back(entry);
    return entries_.size() - 1;
}

size_t OutputSet::AddMade(const std::string& path, Maker make) {
    Entry entry;
    entry.path = Spelt(path);
    entry.make = std::move(make);
    entries_.push_back(entry);
    return entries_.size() - 1;
}

// An edited entry is a copy whose source Write reads whole, at most maxBytes, and passes through
// edit before writing.
size_t OutputSet::AddEdited(const std::string& path, const std::string& source,
                            const std::string& within, uint64_t maxBytes, Maker edit) {
    const size_t index = AddCopy(path, source, within);
    entries_[index].edit = std::move(edit);
    entries_[index].maxBytes = maxBytes;
    return index;
}

// Everything here is judged by name before anything is written; Write and Rename open each folder
// again, and refuse links, as they go.
bool OutputSet::Check(std::string& error) const {
    const int top = fsys::EntryAt(dir_, true);
    // A missing output folder is allowed, since Write makes it; anything there but a folder is
    // refused.
    if (top != fsys::ENTRY_NONE && top != fsys::ENTRY_DIR) {
        error = "cannot write " + Shown(dir_) + ": it is no folder";
        return false;
    }
    for (const Entry& e : entries_) {
        const std::vector<std::string> parts = PartsBelow(dir_, e.path);
        const std::string head = "cannot write " + Shown(e.path) + ": ";
        if (parts.empty()) {
            error = head + "it is not below " + Shown(dir_);
            return false;
        }
        // The path's length in bytes, as stored, is held against kPathMax.
        if (e.path.size() > kPathMax) {
            error = head + "the path is " + std::to_string(e.path.size()) +
                    " bytes, more than the " + std::to_string(kPathMax) + " this system takes";
            return false;
        }
        std::string at = dir_;
        for (size_t k = 0; k < parts.size(); ++k) {
            const bool last = k + 1 == parts.size();
            at += fsys::kSep + parts[k];
#ifndef _WIN32
            if (parts[k].size() > NAME_MAX) {
                error = head + "a name of " + std::to_string(parts[k].size()) +
                        " bytes, more than the " + std::to_string(NAME_MAX) +
                        " this system takes";
                return false;
            }
#endif
            // A missing level falls to the default case and passes, because Write will make it.
            switch (fsys::EntryAt(at)) {
            case fsys::ENTRY_LINK:
                error = head + Shown(at) + " is a symbolic link, and lorntool writes nothing "
                                           "through a link";
                return false;
            case fsys::ENTRY_DIR:
                if (last) {
                    error = head + "it is a folder";
                    return false;
                }
                break;
            case fsys::ENTRY_FILE:
            case fsys::ENTRY_OTHER:
                if (!last) {
                    error = head + Shown(at) + " is a file where a folder must be";
                    return false;
                }
                break;
            default: break;
            }
        }
        // The pair test is quadratic in the number of entries. &other < &e compares positions in
        // entries_, so a duplicate is reported once, at its later entry. The second test catches
        // entries /out/a and /out/a/b, where a would have to be both a file and a folder.
        for (const Entry& other : entries_) {
            if (&other < &e && other.path == e.path) {
                error = head + "it is written twice";
                return false;
            }
            if (&other != &e && other.path.compare(0, e.path.size() + 1, e.path + fsys::kSep) == 0) {
                error = "cannot write " + Shown(other.path) + ": " + Shown(e.path) +
                        " is written as a file where a folder must be";
                return false;
            }
        }
        std::string reason;
        // Sources are probed here, so an unreadable one fails before anything is written; edited
        // sources are read again in Write.
        if (!e.source.empty() && fsys::ProbeRegular(e.source, reason) != fsys::READ_OK) {
            error = "cannot read " + Shown(e.source) + ": " + reason;
            return false;
        }
    }
    return true;
}

bool OutputSet::Write(std::string& error) {
    // The output folder and its missing parents, from the top; each one
    // made is taken back on failure. Below it, Folder makes the rest.
    std::vector<std::string> missing;
    // The walk goes up until it finds an entry that exists, and stops at the root, whose parent is
    // itself. With dir /o/p/q and only /o there, missing is [/o/p/q, /o/p].
    for (std::string d = dir_; fsys::EntryAt(d, true) == fsys::ENTRY_NONE; d = fsys::Parent(d)) {
        missing.push_back(d);
        if (fsys::Parent(d) == d)
            break;
    }
    for (size_t k = missing.size(); k-- > 0;) {
        // The folders are made from the top down. A failure is let pass when the folder is there
        // afterwards.
        if (!fsys::MakeDirs(missing[k]) && fsys::EntryAt(missing[k], true) != fsys::ENTRY_DIR) {
            error = "cannot create " + Shown(missing[k]) + ": " + fsys::LastErrorText();
            return false;
        }
        madeDirs_.push_back(missing[k]);
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        std::vector<std::string> parts = PartsBelow(dir_, e.path);
        const std::string name = parts.back();
        parts.pop_back();
        Folder folder;
        std::string reason;
        // madeDirs_ is passed on, so folders made below the output folder are taken back by Undo
        // too.
        if (!folder.Open(dir_, parts, &madeDirs_, reason)) {
            error = "cannot write " + Shown(e.path) + ": " + reason;
            return false;
        }
        // A made or edited file is written from its bytes.
        std::string made;
        const std::string* bytes = &e.bytes;
        std::string source = e.source;
        // A maker fills the empty made string, while an edit gets the source's bytes in made and
        // changes them there; either may fail with a reason.
        if (e.make || e.edit) {
            if (e.edit && !ReadSource(e.source, e.within, e.maxBytes, made, reason)) {
                error = "cannot read " + Shown(e.source) + ": " + reason;
                return false;
            }
            if (!(e.make ? e.make : e.edit)(made, reason)) {
                error = "cannot write " + Shown(e.path) + ": " + reason;
                return false;
            }
            bytes = &made;
            // With source cleared, WriteNew writes from made instead of copying.
            source.clear();
        }
        std::string temp;
        uint64_t written = 0;
        Sha256 hash;
        bool readFailed = false, taken = true;
        // A name someone else has is never touched: another one is tried.
        for (int attempt = 0; taken && attempt < 100; ++attempt) {
            if (Interrupted()) {
                error = "interrupted";
                return false;
            }
            temp = TempName(i, ".tmp");
            taken = false;
            written = 0;
            hash = Sha256();
            bool created = false;
            if (WriteNew(folder, temp, *bytes, source, e.within, written, hash, reason, readFailed,
                         taken, created))
                break;
            // A partial temporary file is removed before the next attempt or the return.
            if (created)
                RemoveAt(folder, temp);
            if (!taken) {
                error = readFailed ? "cannot read " + Shown(e.source) + ": " + reason
                                   : "cannot write " + Shown(e.path) + ": " + reason;
                return false;
            }
        }
        // Only reached after 100 names in a row were taken.
        if (taken) {
            error = "cannot write " + Shown(e.path) + ": no free temporary name beside it";
            return false;
        }
        // These fields are what Rename and Undo work from; a non-empty name marks an entry that
        // Write finished.
        e.name = name;
        e.parts = parts;
        e.temp = temp;
        e.sha256 = hash.HexDigest();
        e.size = written;
        bytes_ += written;
    }
    return true;
}

bool OutputSet::Rename(std::string& error) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (Interrupted()) {
            error = "interrupted";
            return false;
        }
        Folder folder;
        std::string reason;
        // No made list is passed, so nothing is created here: the folders already exist from
        // Write.
        if (!folder.Open(dir_, e.parts, nullptr, reason)) {
            error = "cannot write " + Shown(e.path) + ": " + reason;
            return false;
        }
        // An old file is moved aside under a new .old name, never over anything else that has that
        // name. The recorded backup is later removed by Commit or put back by Undo.
        if (fsys::EntryAt(e.path) != fsys::ENTRY_NONE) {
            bool taken = true;
            for (int attempt = 0; taken && attempt < 100; ++attempt) {
                const std::string backup = TempName(i, ".old");
                taken = false;
                if (RenameAside(folder, e.name, backup, taken)) {
                    e.backup = backup;
                } else if (!taken) {
                    error = "cannot replace " + Shown(e.path) + ": " + fsys::LastErrorText();
                    return false;
                }
            }
            if (taken) {
                error = "cannot replace " + Shown(e.path) + ": no free temporary name beside it";
                return false;
            }
        }
        // The target's name is free at this point, since any old file was moved aside. If this
        // rename fails, the backup is put back at once and forgotten, and Undo still removes the
        // temporary file because e.temp is kept.
        if (!RenameAt(folder, e.temp, e.name)) {
            error = "cannot write " + Shown(e.path) + ": " + fsys::LastErrorText();
            if (!e.backup.empty() && RenameAt(folder, e.backup, e.name))
                e.backup.clear();
            return false;
        }
        e.temp.clear();
        // renamed_ counts the entries now in place; Undo removes the new file only for those.
        renamed_ = i + 1;
    }
    return true;
}

void OutputSet::Undo() {
    // Entries are taken back in reverse order. Those Write never reached have no name and are
    // skipped, and no folder is made while opening.
    for (size_t i = entries_.size(); i-- > 0;) {
        Entry& e = entries_[i];
        Folder folder;
        std::string reason;
        if (e.name.empty() || !folder.Open(dir_, e.parts, nullptr, reason))
            continue;
        if (i < renamed_) {
            // The new file goes first, so that the backup can take its name back.
            RemoveAt(folder, e.name);
            if (!e.backup.empty() && RenameAt(folder, e.backup, e.name))
                e.backup.clear();
        }
        if (!e.temp.empty())
            RemoveAt(folder, e.temp);
        e.temp.clear();
    }
    renamed_ = 0;
    // The folders are removed innermost first; one that is not empty stays.
    for (size_t k = madeDirs_.size(); k-- > 0;)
        RemoveOneDir(madeDirs_[k]);
    madeDirs_.clear();
    bytes_ = 0;
}

bool OutputSet::Commit(std::string& error) {
    if (!Check(error))
        return false;
    // Undo runs for a failure in Write or Rename but not in Check, because Check writes nothing.
    if (!Write(error) || !Rename(error)) {
        Undo();
        return false;
    }
    // Backups are removed only after every entry is renamed in, so until then each old file can
    // still be put back.
    for (Entry& e : entries_) {
        Folder folder;
        std::string reason;
        if (!e.backup.empty() && folder.Open(dir_, e.parts, nullptr, reason))
            RemoveAt(folder, e.backup);
        e.backup.clear();
    }
    return true;
}
