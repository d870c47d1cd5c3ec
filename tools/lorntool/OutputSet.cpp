#include "tools/lorntool/OutputSet.h"

#include <cstdio>
#include <map>
#include <random>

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

bool MakeOneDir(const std::string& path) {
    return CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE;
}

bool RemoveOneDir(const std::string& path) {
    return RemoveDirectoryW(Wide(path).c_str()) != FALSE;
}

bool RemoveOne(const std::string& path) {
    return DeleteFileW(Wide(path).c_str()) != FALSE;
}

bool RenameOne(const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) != FALSE;
}

// A rename that fails, with taken set, where something has the new name.
bool RenameAside(const std::string& from, const std::string& to, bool& taken) {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0))
        return true;
    const DWORD error = GetLastError();
    taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return false;
}

// Writes a new file at temp from bytes, or from source when it is given;
// readFailed tells which side failed, taken that temp was there already
// (and is left alone).
bool WriteNew(const std::string& temp, const std::string& bytes, const std::string& source,
              uint64_t& written, std::string& reason, bool& readFailed, bool& taken) {
    HANDLE out = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        reason = fsys::LastErrorText();
        return false;
    }
    HANDLE in = INVALID_HANDLE_VALUE;
    bool ok = true;
    if (!source.empty()) {
        in = CreateFileW(Wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) {
            reason = in == INVALID_HANDLE_VALUE ? fsys::LastErrorText() : "not a regular file";
            ok = false;
            readFailed = true;
        }
    }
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
            n = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, sizeof(chunk)));
            data = bytes.data() + offset;
            offset += n;
        } else if (!ReadFile(in, chunk, sizeof(chunk), &n, nullptr)) {
            reason = fsys::LastErrorText();
            ok = false;
            readFailed = true;
            break;
        }
        if (n == 0)
            break;
        DWORD put = 0;
        if (!WriteFile(out, data, n, &put, nullptr) || put != n) {
            reason = fsys::LastErrorText();
            ok = false;
        }
        written += put;
    }
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    if (!CloseHandle(out) && ok) {
        reason = fsys::LastErrorText();
        ok = false;
    }
    return ok;
}
#else
const size_t kPathMax = PATH_MAX - 1;

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

bool MakeOneDir(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0;
}

bool RemoveOneDir(const std::string& path) {
    return rmdir(path.c_str()) == 0;
}

bool RemoveOne(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool RenameOne(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool RenameAside(const std::string& from, const std::string& to, bool& taken) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the flag: a second name, then the first let go.
    if (errno == EINVAL || errno == ENOSYS) {
        if (link(from.c_str(), to.c_str()) == 0)
            return unlink(from.c_str()) == 0;
    }
    taken = errno == EEXIST;
    return false;
}

bool WriteAll(int fd, const char* data, size_t size, std::string& reason) {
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

bool WriteNew(const std::string& temp, const std::string& bytes, const std::string& source,
              uint64_t& written, std::string& reason, bool& readFailed, bool& taken) {
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        taken = errno == EEXIST;
        reason = fsys::LastErrorText();
        return false;
    }
    bool ok = true;
    if (source.empty()) {
        ok = WriteAll(out, bytes.data(), bytes.size(), reason);
        written += ok ? bytes.size() : 0;
    } else {
        const int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            reason = in < 0 ? fsys::LastErrorText() : "not a regular file";
            ok = false;
            readFailed = true;
        }
        char chunk[65536];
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
    std::vector<std::string> parts;
    const std::string base = fsys::Folder(dir) + fsys::kSep;
    if (path.compare(0, base.size(), base) != 0)
        return parts;
    std::string part;
    for (size_t i = base.size(); i <= path.size(); ++i) {
#ifdef _WIN32
        const unsigned char c = i < path.size() ? static_cast<unsigned char>(path[i]) : 0;
        if (c >= 0x81 && c <= 0xFE && i + 1 < path.size()) {
            part.append(path, i, 2);
            ++i;
            continue;
        }
#endif
        if (i == path.size() || path[i] == fsys::kSep) {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(path[i]);
        }
    }
    return parts;
}

std::string Shown(const std::string& path) {
    return fsys::ToUtf8(path);
}

// A name beside path for its new content or its old one: the process, the
// entry and a random part, so that a name is seldom taken; one that is taken
// is never used.
std::string TempName(const std::string& path, size_t entry, const char* suffix) {
    static std::random_device random;
    char tag[16];
    snprintf(tag, sizeof(tag), "%08x", static_cast<unsigned>(random()));
    return fsys::Parent(path) + fsys::kSep + ".lorntool-" + std::to_string(ProcessId()) + "-" +
           std::to_string(entry) + "-" + tag + suffix;
}

}  // namespace

OutputSet::OutputSet(const std::string& dir) : dir_(fsys::Folder(dir)) {}

std::string OutputSet::Spelt(const std::string& path) {
    std::string at = dir_;
    for (const std::string& part : PartsBelow(dir_, path)) {
        at += fsys::kSep + part;
        const auto known = spelt_.emplace(FoldUtf8Name(fsys::ToUtf8(at)), at).first;
        at = known->second;
    }
    return at;
}

void OutputSet::AddBytes(const std::string& path, const std::string& bytes) {
    Entry entry;
    entry.path = Spelt(path);
    entry.bytes = bytes;
    entries_.push_back(entry);
}

void OutputSet::AddCopy(const std::string& path, const std::string& source) {
    Entry entry;
    entry.path = Spelt(path);
    entry.source = source;
    entries_.push_back(entry);
}

bool OutputSet::Check(std::string& error) const {
    const int top = fsys::EntryAt(dir_, true);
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
        if (!e.source.empty() && fsys::ProbeRegular(e.source, reason) != fsys::READ_OK) {
            error = "cannot read " + Shown(e.source) + ": " + reason;
            return false;
        }
    }
    return true;
}

bool OutputSet::Write(std::string& error) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        // The folders it needs, from the top; each one made is taken back
        // on failure.
        std::vector<std::string> missing;
        for (std::string d = fsys::Parent(e.path); fsys::EntryAt(d, true) == fsys::ENTRY_NONE;
             d = fsys::Parent(d)) {
            missing.push_back(d);
            if (fsys::Parent(d) == d)
                break;
        }
        for (size_t k = missing.size(); k-- > 0;) {
            if (!MakeOneDir(missing[k])) {
                error = "cannot create " + Shown(missing[k]) + ": " + fsys::LastErrorText();
                return false;
            }
            madeDirs_.push_back(missing[k]);
        }
        std::string temp, reason;
        uint64_t written = 0;
        bool readFailed = false, taken = true;
        // A name someone else has is never touched: another one is tried.
        for (int attempt = 0; taken && attempt < 100; ++attempt) {
            if (Interrupted()) {
                error = "interrupted";
                return false;
            }
            temp = TempName(e.path, i, ".tmp");
            taken = false;
            written = 0;
            if (WriteNew(temp, e.bytes, e.source, written, reason, readFailed, taken))
                break;
            if (!taken) {
                RemoveOne(temp);
                error = readFailed ? "cannot read " + Shown(e.source) + ": " + reason
                                   : "cannot write " + Shown(e.path) + ": " + reason;
                return false;
            }
        }
        if (taken) {
            error = "cannot write " + Shown(e.path) + ": no free temporary name beside it";
            return false;
        }
        e.temp = temp;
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
        if (fsys::EntryAt(e.path) != fsys::ENTRY_NONE) {
            bool taken = true;
            for (int attempt = 0; taken && attempt < 100; ++attempt) {
                const std::string backup = TempName(e.path, i, ".old");
                taken = false;
                if (RenameAside(e.path, backup, taken)) {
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
        if (!RenameOne(e.temp, e.path)) {
            error = "cannot write " + Shown(e.path) + ": " + fsys::LastErrorText();
            if (!e.backup.empty() && RenameOne(e.backup, e.path))
                e.backup.clear();
            return false;
        }
        e.temp.clear();
        renamed_ = i + 1;
    }
    return true;
}

void OutputSet::Undo() {
    for (size_t i = renamed_; i-- > 0;) {
        Entry& e = entries_[i];
        RemoveOne(e.path);
        if (!e.backup.empty() && RenameOne(e.backup, e.path))
            e.backup.clear();
    }
    renamed_ = 0;
    for (Entry& e : entries_) {
        if (!e.temp.empty())
            RemoveOne(e.temp);
        e.temp.clear();
    }
    for (size_t k = madeDirs_.size(); k-- > 0;)
        RemoveOneDir(madeDirs_[k]);
    madeDirs_.clear();
    bytes_ = 0;
}

bool OutputSet::Commit(std::string& error) {
    if (!Check(error))
        return false;
    if (!Write(error) || !Rename(error)) {
        Undo();
        return false;
    }
    for (Entry& e : entries_) {
        if (!e.backup.empty())
            RemoveOne(e.backup);
        e.backup.clear();
    }
    return true;
}
