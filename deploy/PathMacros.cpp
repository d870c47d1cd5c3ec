#include "deploy/PathMacros.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "fs/PathUtil.h"

const PathMacro PATH_MACROS[] = {
    {"%Windows%\\", MACRO_FOLDER_WINDOWS},
    {"%Program Files%\\", CSIDL_PROGRAM_FILES},
    {"%Desktop%\\", CSIDL_DESKTOPDIRECTORY},
    {"%AllUserDesktop%\\", CSIDL_COMMON_DESKTOPDIRECTORY},
    {"%StartMenu%\\", CSIDL_STARTMENU},
    {"%AUStartMenu%\\", CSIDL_COMMON_STARTMENU},
    {"%Document%\\", CSIDL_PERSONAL},
    {"%AppData%\\", CSIDL_APPDATA},
    {"%LocalAppData%\\", CSIDL_LOCAL_APPDATA},
    {"%CommonAppData%\\", CSIDL_COMMON_APPDATA},
    {"%AllUserDocuments%\\", CSIDL_COMMON_DOCUMENTS},
    {"%ProgramCommon%\\", CSIDL_PROGRAM_FILES_COMMON},
};
const size_t PATH_MACRO_COUNT = sizeof(PATH_MACROS) / sizeof(PATH_MACROS[0]);

const char WORK_PATH_MACRO[] = "%WorkPath%";
const char PACKAGE_FOLDER[] = "System32File_2";

// Replaces every occurrence of what by with, matching only at character
// boundaries. Returns the number of replacements.
static size_t ReplaceAllMb(std::string& text, const std::string& what, const std::string& with,
                           unsigned int cp) {
    if (what.empty())
        return 0;
    std::string out;
    size_t count = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, what.size(), what) == 0) {
            out += with;
            i += what.size();
            ++count;
            continue;
        }
        size_t len = 1;
        if (i + 1 < text.size() && IsLeadByte(cp, static_cast<unsigned char>(text[i])))
            len = 2;
        out.append(text, i, len);
        i += len;
    }
    if (count > 0)
        text.swap(out);
    return count;
}

std::string GetSpecialFolder(int csidl) {
    char buffer[MAX_PATH];
    memset(buffer, 0, sizeof(buffer));
    if (!SHGetSpecialFolderPathA(nullptr, buffer, csidl, TRUE))
        return std::string();
    buffer[MAX_PATH - 1] = '\0';
    std::string folder(buffer);
    if (folder.empty())
        return folder;
    // A trail byte of 0x5C at the end is part of a name, not a backslash.
    if (FindLastCharMb(folder, '\\') != folder.size() - 1)
        folder.push_back('\\');
    return folder;
}

std::string GetMacroFolder(int folder) {
    if (folder == MACRO_FOLDER_WINDOWS)
        return GetWindowsDir();
    return GetSpecialFolder(folder);
}

std::string ExpandPathMacros(const std::string& text, unsigned int cp) {
    for (size_t i = 0; i < PATH_MACRO_COUNT; ++i) {
        const PathMacro& macro = PATH_MACROS[i];
        std::string folder = GetMacroFolder(macro.folder);
        std::string copy = text;
        if (ReplaceAllMb(copy, macro.text, folder, cp) == 0)
            continue;
        // Without its folder the path would silently become relative.
        if (folder.empty())
            return std::string();
        return copy;
    }
    return text;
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
                           unsigned int cp) {
    std::string mirrored = scriptPath;
    ReplaceAllMb(mirrored, ":\\", "\\", cp);
    return workDir + "\\" + PACKAGE_FOLDER + "\\" + mirrored;
}
