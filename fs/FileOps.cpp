/*
 * Creates folder chains, searches folders for files and subfolders, and deletes files by force,
 * all on UTF-8 paths converted with FilePathW. CreateDirectories hands whole paths to
 * CreateEveryLevel, which uses the shell for short paths and a level-by-level loop for longer
 * ones. FindFiles splits the pattern list and drives FindFilesInDir and FindSubDirs. Both of these
 * recurse depth-first and pass one stop flag through every level, so a filter can end the whole
 * search.
 */
#include "fs/FileOps.h"

#include <windows.h>
#include <shlobj.h>

#include "base/Handles.h"
#include "base/WinText.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

static bool IsDirectory(const std::string& path) {
    return IsDirectoryPath(path);
}

// The shell's call creates every missing level of a path it can take; a
// longer one is created level by level.
static bool CreateEveryLevel(const std::string& path) {
    std::wstring wide;
    // SHCreateDirectoryEx takes at most 248 characters.
    if (ShortPathW(path, wide, 248))
        return SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr) == ERROR_SUCCESS;
    std::string dir = path;
    AddTrailingBackslash(dir);
    // A share's server name (\\\\server\\) is no level to create.
    const bool share = dir.compare(0, 2, "\\\\") == 0;
    size_t p = FindCharMb(dir, '\\', share ? 2 : 0);
    if (share && p != std::string::npos)
        p = FindCharMb(dir, '\\', p + 1);
    while (p != std::string::npos) {
        const std::string level = dir.substr(0, p);
        // A level that is already there, or that appears between the test and the call, is not a
        // failure.
        if (!IsDirectory(level) && !CreateDirectoryW(FilePathW(level).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        // The loop ends at the trailing backslash added above, so the last level created is the
        // full path.
        p = p + 1 < dir.size() ? FindCharMb(dir, '\\', p + 1) : std::string::npos;
    }
    // Success is judged by the folder being there at the end, not by the result of each call.
    return IsDirectory(path);
}

int CreateDirectories(const std::string& path, size_t start) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (PathExists(path)) {
        // A file of that name would only let callers believe the folder is
        // there.
        if (IsDirectory(path))
            return 1;
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }

    if (start == 0)
        return CreateEveryLevel(path) ? 1 : 0;

    std::string dir = path;
    AddTrailingBackslash(dir);
    // Example: for C:\game\data\sub with start 8 (just past C:\game\), the levels created are
    // C:\game\data and then C:\game\data\sub.
    size_t p = start < dir.size() ? FindCharMb(dir, '\\', start) : std::string::npos;
    while (p != std::string::npos) {
        std::string level = dir.substr(0, p);
        if (!IsDirectory(level) && !CreateDirectoryW(FilePathW(level).c_str(), nullptr))
            return 0;
        p = p + 1 < dir.size() ? FindCharMb(dir, '\\', p + 1) : std::string::npos;
    }
    return 1;
}

static bool IsDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

// Starts a search for pattern in folder; dir receives the folder in
// directory form, entry the first match.
static bool StartSearch(const std::string& folder, const std::string& pattern, std::string& dir,
                        WIN32_FIND_DATAW& entry, FindHandle& search) {
    dir = folder;
    AddTrailingBackslash(dir);
    search.reset(FindFirstFileW(FilePathW(dir + pattern).c_str(), &entry));
    return search.valid();
}

int FindFilesInDir(const std::string& folder, const std::string& pattern, bool descend,
                   StringList& list, int* stop, FileFindFilter* filter, int userValue) {
    // A null stop pointer gets a local flag, so the recursive calls below always share one flag
    // with this level.
    int localStop = 0;
    if (!stop)
        stop = &localStop;
    if (*stop || folder.empty() || pattern.empty())
        return 0;

    std::string dir;
    WIN32_FIND_DATAW entry;
    FindHandle search;
    if (!StartSearch(folder, pattern, dir, entry, search))
        return 0;
    do {
        if (*stop)
            break;
        const std::string name = Utf8(entry.cFileName);
        std::string full = dir + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Subfolders are found through the same pattern as files, so only those whose names
            // match it are entered; the dot entries are never followed.
            if (!IsDotEntry(name) && descend &&
                (!filter || filter->AcceptEntry(FF_SUBDIR, full, stop, userValue)))
                FindFilesInDir(full, pattern, descend, list, stop, filter, userValue);
        } else if (!filter || filter->AcceptEntry(FF_FILE, full, stop, userValue)) {
            list.push_back(full);
        }
    } while (FindNextFileW(search.get(), &entry));
    // Returns 1 even when the filter stopped the search part-way; callers read the stop flag for
    // that.
    return 1;
}

int FindSubDirs(const std::string& folder, const std::string& pattern, bool descend,
                StringList& list, int* stop, FileFindFilter* filter, int userValue) {
    int localStop = 0;
    if (!stop)
        stop = &localStop;
    if (*stop || folder.empty() || pattern.empty() || !PathExists(folder))
        return 0;

    std::string dir;
    WIN32_FIND_DATAW entry;
    FindHandle search;
    if (!StartSearch(folder, pattern, dir, entry, search))
        return 0;
    do {
        if (*stop)
            break;
        const std::string name = Utf8(entry.cFileName);
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsDotEntry(name))
            continue;
        std::string full = dir + name;
        // A folder the filter refuses is neither listed nor descended into.
        if (filter && !filter->AcceptFolder(full, stop, userValue))
            continue;
        list.push_back(full);
        if (descend)
            FindSubDirs(full, pattern, descend, list, stop, filter, userValue);
    } while (FindNextFileW(search.get(), &entry));
    return 1;
}

int FindFiles(const std::string& folder, const std::string& patterns, bool descend,
              StringList& list, FileFindFilter* filter, int userValue) {
    StringList pieces;
    SplitString(patterns, '|', pieces, true);
    int stop = 0;
    for (const std::string& pattern : pieces) {
        // With * or *.* the recursive FindFilesInDir already enters every folder, so only other
        // patterns need the folder list built first.
        if (descend && pattern != "*.*" && pattern != "*") {
            // The pattern is applied to file names only, so every folder
            // below is searched whatever its own name.
            StringList folders;
            folders.push_back(folder);
            // The folders are gathered without the filter, so its FF_SUBDIR test is never asked in
            // this branch.
            FindSubDirs(folder, "*.*", true, folders, &stop, nullptr, 0);
            for (const std::string& dir : folders) {
                FindFilesInDir(dir, pattern, false, list, &stop, filter, userValue);
                if (stop)
                    return 0;
            }
        } else {
            FindFilesInDir(folder, pattern, descend, list, &stop, filter, userValue);
        }
        if (stop)
            return 0;
    }
    return 1;
}

int ForceDeleteFile(const std::string& path, bool allowReboot) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::wstring wide = FilePathW(path);
    if (DeleteFileW(wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return 1;
    // Attributes such as read-only make DeleteFileW fail, so they are cleared and the delete is
    // tried once more.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(wide.c_str()))
        return 1;
    // With no target name the move schedules the file's deletion at the next restart.
    if (allowReboot && MoveFileExW(wide.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return 1;
    return 0;
}
