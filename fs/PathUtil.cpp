/*
 * Cuts paths into folder, base name and extension, adds or drops trailing backslashes, splits
 * separated lists, and reads the module, system and current folders from Windows as UTF-8. Every
 * search for a backslash, dot or separator goes through FindCharMb or FindLastCharMb in the code
 * page given. So a trail byte equal to 0x5C is never taken for a backslash and never cut on.
 */
#include "fs/PathUtil.h"

#include <cstring>

#include "base/WinText.h"

namespace {

// Directory form of the folder part; empty when the path names no folder.
std::string FolderOf(const std::string& path, unsigned int cp = TextCodePage()) {
    size_t i = FindLastCharMb(path, '\\', cp);
    if (i == std::string::npos)
        return std::string();
    // Example: C:\a\b.txt gives C:\a\, with the backslash kept.
    return path.substr(0, i + 1);
}

// True when the last character is a backslash, not a trail byte 0x5C.
bool EndsWithBackslash(const std::string& path, unsigned int cp) {
    return !path.empty() && FindLastCharMb(path, '\\', cp) == path.size() - 1;
}

}  // namespace

std::string GetModulePath(HMODULE module) {
    // Grown until the name fits: a game folder may lie deeper than MAX_PATH.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        // A result equal to the buffer size means the name was cut, so the buffer doubles (260,
        // 520, and so on); it gives up once a buffer of 32768 or more was still too small.
        const DWORD n = GetModuleFileNameW(module, &buffer[0], size);
        if (n == 0)
            return std::string();
        if (n < size)
            return Utf8(buffer.data(), n);
        if (size >= 32768)
            return std::string();
        buffer.resize(size * 2);
    }
}

std::string GetModuleDir(HMODULE module) {
    return FolderOf(GetModulePath(module));
}

std::string GetWindowsDir() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::string();  // too long: the contents are undefined
    // Example: C:\WINDOWS\system32 gives C:\WINDOWS\.
    return FolderOf(Utf8(buffer, n));
}

std::string GetCurrentDir() {
    // The first call returns the size including the terminating NUL and the second the length
    // without it, so n < size confirms the folder fitted.
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return std::string();
    std::wstring dir(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, &dir[0]);
    return n > 0 && n < size ? Utf8(dir.data(), n) : std::string();
}

std::string GetFileDir(const std::string& path, unsigned int cp) {
    std::string dir = FolderOf(path, cp);
    return dir.empty() ? path : dir;
}

std::string GetFileExt(const std::string& path, unsigned int cp) {
    size_t i = FindLastCharMb(path, '.', cp);
    if (i == std::string::npos)
        return path;
    return path.substr(i + 1);
}

std::string GetFileBaseName(const std::string& path, unsigned int cp) {
    size_t b = FindLastCharMb(path, '\\', cp);
    size_t d = FindLastCharMb(path, '.', cp);
    if (b != std::string::npos && d != std::string::npos) {
        // Example: C:\dir.x\file gives an empty name, because its last dot lies before its last
        // backslash; C:\a\b.txt gives b.
        if (d <= b)
            return std::string();
        return path.substr(b + 1, d - b - 1);
    }
    if (b != std::string::npos)
        return path.substr(b + 1);
    if (d != std::string::npos)
        return path.substr(0, d);
    return path;
}

bool IsFolderWithoutBackslash(const std::string& dir, unsigned int cp) {
    std::string bare = dir;
    RemoveTrailingBackslash(bare, cp);
    return !bare.empty() && bare == dir;
}

void AddTrailingBackslash(std::string& path, unsigned int cp) {
    TrimWhiteSpaceMb(path, cp);
    if (path.empty())
        return;
    if (!EndsWithBackslash(path, cp))
        path.push_back('\\');
}

void RemoveTrailingBackslash(std::string& path, unsigned int cp) {
    TrimWhiteSpaceMb(path, cp);
    if (EndsWithBackslash(path, cp))
        path.pop_back();
}

size_t SplitString(const std::string& text, char separator, StringList& list, bool skipEmpty,
                   unsigned int cp) {
    std::string rest = text;
    size_t i;
    // Example: a||b with skipEmpty gives a and b; without it, it gives a, an empty piece and b. A
    // trailing separator leaves an empty last piece.
    while (!rest.empty() && (i = FindCharMb(rest, separator, 0, cp)) != std::string::npos) {
        std::string piece = rest.substr(0, i);
        if (!(skipEmpty && piece.empty()))
            list.push_back(piece);
        rest.erase(0, i + 1);
    }
    if (!(skipEmpty && rest.empty()))
        list.push_back(rest);
    return list.size();
}
