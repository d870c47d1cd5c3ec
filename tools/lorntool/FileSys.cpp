#include "tools/lorntool/FileSys.h"

#include <cstdio>
#include <cstdlib>

#include "tools/lorntool/Gbk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fsys {

namespace {

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

// The parts of a launcher path, split at separators that are no trail byte.
std::vector<std::string> SplitGbk(const std::string& text) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
            parts.back().append(text, i, 2);
            ++i;
        } else if (IsSep(text[i])) {
            parts.emplace_back();
        } else {
            parts.back().push_back(text[i]);
        }
    }
    return parts;
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
#ifdef _WIN32
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x81 && u <= 0xFE && i + 1 < path.size()) {
            part.append(path, i, 2);
            ++i;
            continue;
        }
#endif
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

bool SamePart(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
#else
    return a == b;
#endif
}

#ifndef _WIN32
// The entry of dir named name without regard to ASCII case; name itself
// when there is none.
std::string OnDisk(const std::string& dir, const std::string& name) {
    const std::string found = FindNoCase(dir, name);
    return found.empty() ? name : found;
}
#endif

}  // namespace

#ifndef _WIN32
std::string FindNoCase(const std::string& dir, const std::string& name) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0)
        return name;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return std::string();
    std::string found;
    while (dirent* entry = readdir(d)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}
#endif

bool ReadWhole(const std::string& path, std::string& bytes) {
    if (IsDir(path))
        return false;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::string out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
        out.append(chunk, n);
    const bool ok = !ferror(file);
    fclose(file);
    if (ok)
        bytes.swap(out);
    return ok;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = fclose(file) == 0 && ok;
    return ok;
}

#ifdef _WIN32
bool IsDir(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirs(const std::string& path) {
    if (path.empty() || IsDir(path))
        return true;
    const std::string parent = Parent(path);
    if (parent != path && parent != "." && !MakeDirs(parent))
        return false;
    return CreateDirectoryA(path.c_str(), nullptr) || IsDir(path);
}

std::string Absolute(const std::string& path) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(buffer), buffer, nullptr);
    return n > 0 && n < sizeof(buffer) ? Folder(buffer) : path;
}

bool FromUtf8(const std::string& utf8, std::string& path) {
    return Utf8ToGbk(utf8, path, nullptr);
}

std::string ToUtf8(const std::string& path) {
    std::string utf8;
    return GbkToUtf8(path, utf8) ? utf8 : path;
}
#else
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
    return mkdir(path.c_str(), 0777) == 0 || IsDir(path);
}

std::string Absolute(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer))
        return buffer;
    if (!path.empty() && path[0] == '/')
        return Folder(path);
    if (!getcwd(buffer, sizeof(buffer)))
        return path;
    return Folder(std::string(buffer) + "/" + path);
}

bool FromUtf8(const std::string& utf8, std::string& path) {
    path = utf8;
    return true;
}

std::string ToUtf8(const std::string& path) {
    return path;
}
#endif

std::string Folder(const std::string& path) {
    std::string dir = path;
    while (dir.size() > 1 && IsSep(dir.back()) && !(dir.size() == 3 && dir[1] == ':'))
        dir.pop_back();
    return dir;
}

std::string Parent(const std::string& path) {
    const std::string file = Folder(path);
    size_t cut = std::string::npos;
    for (size_t i = 0; i < file.size(); ++i) {
#ifdef _WIN32
        const unsigned char c = static_cast<unsigned char>(file[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < file.size()) {
            ++i;
            continue;
        }
#endif
        if (file[i] == '/' || file[i] == kSep)
            cut = i;
    }
    if (cut == std::string::npos)
        return ".";
    if (cut == 0)
        return file.substr(0, 1);
    return file.substr(0, cut);
}

bool ResolveBelow(const std::string& dir, const std::string& gbkRelative, Resolved& out) {
    out = Resolved();
    const std::string& t = gbkRelative;
    if ((t.size() >= 2 && t[1] == ':') || (t.size() >= 2 && IsSep(t[0]) && IsSep(t[1])))
        out.absolute = true;
    std::vector<std::string> stack;  // this system's names below dir
    int depth = 0;
    for (const std::string& part : SplitGbk(t)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (depth == 0)
                out.outside = true;
            else
                --depth;
            if (!stack.empty() && stack.back() != "..")
                stack.pop_back();
            else
                stack.push_back("..");
            continue;
        }
        ++depth;
#ifdef _WIN32
        stack.push_back(part);
#else
        std::string name;
        if (!GbkToUtf8(part, name))
            return false;
        std::string here = Folder(dir);
        for (const std::string& s : stack)
            here += "/" + s;
        stack.push_back(OnDisk(here, name));
#endif
    }
    out.path = Folder(dir);
    for (const std::string& s : stack)
        out.path += std::string(1, kSep) + s;
    return true;
}

std::string RelativeTo(const std::string& path, const std::string& base) {
    const std::vector<std::string> p = SplitPath(path), b = SplitPath(base);
    if (p.empty() || b.empty() || !SamePart(p[0], b[0]))
        return path;
    size_t common = 0;
    while (common < p.size() && common < b.size() && SamePart(p[common], b[common]))
        ++common;
    std::string out;
    for (size_t i = common; i < b.size(); ++i) {
        if (!b[i].empty())
            out += "../";
    }
    for (size_t i = common; i < p.size(); ++i)
        out += p[i] + (i + 1 < p.size() ? "/" : "");
    return out.empty() ? "." : out;
}

}  // namespace fsys
