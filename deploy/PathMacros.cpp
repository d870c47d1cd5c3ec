#include "deploy/PathMacros.h"

#include <windows.h>
#include <shlobj.h>

#include "base/WinText.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

// Index of the first occurrence of what in text at a character boundary, or
// npos.
static size_t FindMb(const std::string& text, const std::string& what, unsigned int cp) {
    if (what.empty())
        return std::string::npos;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, what.size(), what) == 0)
            return i;
        i += (i + 1 < text.size() && IsLeadByte(cp, static_cast<unsigned char>(text[i]))) ? 2 : 1;
    }
    return std::string::npos;
}

// Replaces every occurrence of what by with, matching only at character
// boundaries. Returns the number of replacements.
static size_t ReplaceAllMb(std::string& text, const std::string& what, const std::string& with,
                           unsigned int cp) {
    size_t count = 0;
    std::string out;
    size_t done = 0;
    for (size_t at = FindMb(text, what, cp); at != std::string::npos;) {
        out.append(text, done, at - done);
        out += with;
        done = at + what.size();
        ++count;
        size_t next = FindMb(text.substr(done), what, cp);
        at = next == std::string::npos ? next : done + next;
    }
    if (count > 0) {
        out.append(text, done, std::string::npos);
        text.swap(out);
    }
    return count;
}

namespace {

// The shell folder's path, created when create is set and it is missing;
// empty when the shell cannot supply it.
std::string ShellFolder(int csidl, bool create) {
    wchar_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, create ? TRUE : FALSE))
        return std::string();
    buffer[MAX_PATH - 1] = L'\0';
    return Utf8(buffer);
}

}  // namespace

std::string GetSpecialFolder(int csidl) {
    std::string folder = ShellFolder(csidl, true);
    if (folder.empty())
        return folder;
    if (folder.back() != '\\')
        folder.push_back('\\');
    return folder;
}

std::string GetMacroFolder(int folder) {
    if (folder == MACRO_FOLDER_WINDOWS)
        return GetWindowsDir();
    return GetSpecialFolder(folder);
}

const PathMacro* FindFirstMacro(const std::string& text, unsigned int cp) {
    for (size_t i = 0; i < PATH_MACRO_COUNT; ++i) {
        if (FindMb(text, PATH_MACROS[i].text, cp) != std::string::npos)
            return &PATH_MACROS[i];
    }
    return nullptr;
}

int ExpandPathMacrosAs(const std::string& text, bool create, std::string& out, unsigned int cp) {
    out.clear();
    const PathMacro* macro = FindFirstMacro(text, cp);
    if (!macro) {
        out = text;
        return MACRO_EXPANDED;
    }
    // Only the folder of a macro that occurs is asked for.
    std::string folder;
    if (create || macro->folder == MACRO_FOLDER_WINDOWS) {
        folder = GetMacroFolder(macro->folder);
    } else {
        const std::string existing = ShellFolder(macro->folder, false);
        if (existing.empty() || !IsDirectoryPath(existing))
            return MACRO_NOT_YET;
        folder = GetSpecialFolder(macro->folder);
    }
    // Without its folder the path would silently become relative.
    if (folder.empty())
        return MACRO_UNAVAILABLE;
    out = text;
    ReplaceAllMb(out, macro->text, folder, cp);
    return MACRO_EXPANDED;
}

std::string ExpandPathMacros(const std::string& text, unsigned int cp) {
    std::string out;
    ExpandPathMacrosAs(text, true, out, cp);
    return out;
}

std::string ReplaceWorkPath(const std::string& text, const std::string& workDir,
                            unsigned int cp) {
    std::string copy = text;
    ReplaceAllMb(copy, WORK_PATH_MACRO, workDir, cp);
    return copy;
}

std::string ExpandActionText(const std::string& text, const std::string& workDir,
                             unsigned int cp) {
    return ReplaceWorkPath(ExpandPathMacros(text, cp), workDir, cp);
}

std::string GetPackagePath(const std::string& workDir, const std::string& scriptPath,
                           unsigned int) {
    return workDir + "\\" + PACKAGE_FOLDER + "\\" + MirrorOfScriptPath(scriptPath);
}
