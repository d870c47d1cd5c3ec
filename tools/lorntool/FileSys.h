// The file work of the package commands on this system. Paths are UTF-8 on
// both systems (Windows is called through its W functions). A path inside a game
// folder is given as the launcher writes it, GBK with backslashes, and is
// found on Linux as a copy of the folder holds it: names in UTF-8, matched
// without regard to case, as Windows matches them (WinCase.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fsys {

#ifdef _WIN32
const char kSep = '\\';
#else
const char kSep = '/';
#endif

#ifndef _WIN32
// An existing entry of dir whose name equals name without regard to case,
// as Windows would find it; empty when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name);
#endif

// How reading a file ended: absent is kept apart from failed.
enum ReadStatus {
    READ_OK = 1,
    READ_ABSENT = 2,  // nothing has that name
    READ_FAILED = 3,  // there, but not read; the reason says why
};

// Reads a regular file whole. A folder, a FIFO or a device is refused
// without being opened for reading (a FIFO is never waited on), and a file
// of more than maxBytes before a byte is read. reason is set on
// READ_FAILED: the system's text, or what was refused.
int ReadRegular(const std::string& path, uint64_t maxBytes, std::string& bytes,
                std::string& reason);

// ReadRegular through SHA-256 instead of into memory, for a file of any
// size: its digest (64 lower-case hex digits) and size.
int HashRegular(const std::string& path, std::string& sha256, uint64_t& size,
                std::string& reason);

// ReadRegular without the reading: whether path is a regular file this
// process can open for reading.
int ProbeRegular(const std::string& path, std::string& reason);

bool WriteWhole(const std::string& path, const std::string& bytes);
// What a path names: the link itself when it is one, unless follow.
enum EntryKind {
    ENTRY_NONE = 1,
    ENTRY_FILE = 2,   // a regular file
    ENTRY_DIR = 3,
    ENTRY_LINK = 4,   // a symbolic link (a reparse point on Windows)
    ENTRY_OTHER = 5,  // a FIFO, socket or device
};
int EntryAt(const std::string& path, bool follow = false);

// The names in a folder, "." and ".." left out, as this system spells them;
// empty when the folder cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
// The size of a regular file; 0 when it cannot be had.
uint64_t FileSize(const std::string& path);

// Whether two paths name one file, however they are spelt.
bool SameFile(const std::string& a, const std::string& b);

// Whether path, with every link on it followed, lies inside dir or is dir.
// A path that does not exist yet is judged by the part of it that does.
bool StaysInside(const std::string& dir, const std::string& path);

// The system's text for the last failed call (errno or GetLastError),
// read before anything else can change it.
std::string LastErrorText();

bool IsDir(const std::string& path);
bool Exists(const std::string& path);
// Creates the folder and its missing parents.
bool MakeDirs(const std::string& path);

// A folder path without trailing separators.
std::string Folder(const std::string& path);
// The folder holding a file path ("." when it has none).
std::string Parent(const std::string& path);
// An absolute form of path.
std::string Absolute(const std::string& path);

// A UTF-8 text (the project file's) as a path of this system, and back;
// false when the text has no form there.
bool FromUtf8(const std::string& utf8, std::string& path);
std::string ToUtf8(const std::string& path);

// path written relative to base (both of this system), with '/' between
// the parts; the absolute path when they share no root.
std::string RelativeTo(const std::string& path, const std::string& base);

}  // namespace fsys
