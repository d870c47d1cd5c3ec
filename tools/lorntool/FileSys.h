// The file work of the package commands on this system. Paths are this
// system's: ANSI (GBK) on Windows, UTF-8 on Linux. A path inside a game
// folder is given as the launcher writes it, GBK with backslashes, and is
// found on Linux as a copy of the folder holds it: names in UTF-8, matched
// without regard to ASCII case, as Windows matches them.
#pragma once

#include <string>
#include <vector>

namespace fsys {

#ifdef _WIN32
const char kSep = '\\';
#else
const char kSep = '/';
#endif

#ifndef _WIN32
// An existing entry of dir whose name equals name without regard to ASCII
// case, as Windows would find it; empty when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name);
#endif

bool ReadWhole(const std::string& path, std::string& bytes);
bool WriteWhole(const std::string& path, const std::string& bytes);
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

// A launcher path below dir: GBK, parts split at '\' and '/'. resolved is
// the path of this system (existing parts as they are spelt on disk);
// outside is set when ".." climbs above dir; absolute when the text names
// a drive or a network share. False when the text has no form here.
struct Resolved {
    std::string path;
    bool outside = false;
    bool absolute = false;
};
bool ResolveBelow(const std::string& dir, const std::string& gbkRelative, Resolved& out);

// path written relative to base (both of this system), with '/' between
// the parts; the absolute path when they share no root.
std::string RelativeTo(const std::string& path, const std::string& base);

}  // namespace fsys
