// Files replaced together below one folder, all or none. Everything that
// can be checked is checked before the first byte is written: no part of a
// path below the folder may be a symbolic link, a file where a folder must
// be, or a name this system cannot hold, and every source must be a
// readable regular file. Folders below dir are then opened one name at a
// time and never through a link, also while the files are written, and a
// source is judged by the file actually opened. Each file is then written under a temporary name
// beside its place, in the order added (a file made from those before it,
// such as a list of their digests, comes after them); only when all are
// written are they renamed into place, the files they replace kept aside
// until the last rename. On any failure the folder is left as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class OutputSet {
public:
    // dir is the folder the set writes below (created when missing).
    explicit OutputSet(const std::string& dir);

    // A file of this system's path below dir with the given bytes, or a
    // copy of the file source; the file opened as source must lie inside
    // the folder within unless within is empty. Each returns the file's
    // index in the set.
    size_t AddBytes(const std::string& path, const std::string& bytes);
    size_t AddCopy(const std::string& path, const std::string& source,
                   const std::string& within = std::string());

    // Makes bytes (or says why not in reason): called while the set is
    // written, after every file added before.
    using Maker = std::function<bool(std::string& bytes, std::string& reason)>;
    // A file whose bytes make gives.
    size_t AddMade(const std::string& path, Maker make);
    // A copy of source, read whole (at most maxBytes) and changed by edit
    // before it is written; source is opened as for AddCopy.
    size_t AddEdited(const std::string& path, const std::string& source,
                     const std::string& within, uint64_t maxBytes, Maker edit);

    // The SHA-256 (hex) and size of the bytes written for the file of that
    // index: set once it is written, for a Maker of a later file, and
    // after a successful Commit.
    const std::string& Sha256Of(size_t index) const { return entries_[index].sha256; }
    uint64_t SizeOf(size_t index) const { return entries_[index].size; }

    // Checks, writes and renames. False, with error naming the file and the
    // reason, when anything failed; nothing is changed then.
    bool Commit(std::string& error);

    // Bytes written by a successful Commit.
    uint64_t Bytes() const { return bytes_; }

private:
    struct Entry {
        std::string path;
        std::string bytes;
        std::string source;  // empty: bytes are the content
        std::string within;  // where the source must lie when opened; empty: anywhere
        Maker make;          // AddMade: makes the bytes
        Maker edit;          // AddEdited: changes source's bytes
        uint64_t maxBytes = 0;  // AddEdited: the most read of source
        std::string sha256;  // of the bytes written
        uint64_t size = 0;
        std::vector<std::string> parts;  // the folders below dir, once written
        std::string name;    // its name in the last of them
        std::string temp;    // written under this name, not yet renamed
        std::string backup;  // the name of the file it replaces, kept aside
    };

    // path with each folder spelt as the first entry below it spelt it:
    // one folder, as on Windows, whatever the case of its name.
    std::string Spelt(const std::string& path);
    bool Check(std::string& error) const;
    bool Write(std::string& error);
    bool Rename(std::string& error);
    void Undo();

    std::string dir_;
    std::vector<Entry> entries_;
    std::map<std::string, std::string> spelt_;  // lower case to first spelling
    std::vector<std::string> madeDirs_;  // in the order made
    size_t renamed_ = 0;                 // entries renamed into place
    uint64_t bytes_ = 0;
};
