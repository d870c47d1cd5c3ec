// Paths handed to Windows. The file functions (CreateFileW, CopyFileW,
// CreateDirectoryW, DeleteFileW, GetFileAttributesW, SetFileAttributesW,
// FindFirstFileW, MoveFileExW) take a path of any length in its \\?\ form.
// Everything else the launcher calls with a path (the shell, the loader,
// process creation and its current directory, SHCreateDirectoryExW) takes
// fewer than MAX_PATH characters: a longer path is refused before the call,
// never handed over.
#pragma once

#include <windows.h>

#include <string>

// The wide form of path for the file functions: path itself below MAX_PATH
// characters; a longer one as an absolute path in the \\?\ (or \\?\UNC\)
// form, normalised first, since that form is taken literally.
std::wstring FilePathW(const std::string& path);

// The wide form of path for a call that takes fewer than limit characters
// (MAX_PATH unless said otherwise). False, with ERROR_FILENAME_EXCED_RANGE as
// the thread's last error, when path is too long.
bool ShortPathW(const std::string& path, std::wstring& wide, size_t limit = MAX_PATH);

// The absolute form of path as the system resolves it (against the current
// directory when relative); path unchanged when it cannot.
std::string FullPathOf(const std::string& path);

// Opens an existing file for reading, sharing it with every other opener
// (a file in use by another program can still be read). INVALID_HANDLE_VALUE
// with the system's error on failure.
HANDLE OpenFileForReading(const std::string& path);

// True when a file or folder of that name exists (PathFileExists for any
// length).
bool PathExists(const std::string& path);
// True when path names an existing folder.
bool IsDirectoryPath(const std::string& path);
