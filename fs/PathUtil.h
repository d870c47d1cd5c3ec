// Module folders and path-string cutting, on UTF-8 paths.
//
// Folder getters return directory form (ending in one backslash) so callers
// join names by concatenation. Scans are character-wise in the code page
// given (UTF-8 unless said otherwise): a byte of a multi-byte character is
// never taken for a backslash, a dot or a separator.
#pragma once

#include <windows.h>

#include <string>

#include "base/ByteString.h"

// Folder of the module's file in directory form, whatever its length;
// empty on failure. A null module means the executable.
std::string GetModuleDir(HMODULE module = nullptr);
// Full file name of the module; empty on failure.
std::string GetModulePath(HMODULE module = nullptr);
// Parent of the system directory in directory form (C:\WINDOWS\).
std::string GetWindowsDir();
// The process's current directory as the system gives it (no trailing
// backslash but at a drive's root); empty on failure.
std::string GetCurrentDir();

// The path up to and including its last backslash; the whole path if none.
std::string GetFileDir(const std::string& path, unsigned int cp = TextCodePage());
// Text after the last dot; the whole path if it has no dot.
std::string GetFileExt(const std::string& path, unsigned int cp = TextCodePage());
// File name without folder and extension. When the last dot lies before the
// last backslash the result is empty.
std::string GetFileBaseName(const std::string& path, unsigned int cp = TextCodePage());

// True for a folder in the form the game folder is passed down in: not
// empty, without a trailing backslash (a drive's root is "C:") and without
// white space at its ends, as RemoveTrailingBackslash leaves it; so the
// folder, a backslash and a name make a path.
bool IsFolderWithoutBackslash(const std::string& dir, unsigned int cp = TextCodePage());

// Trims white space; a non-empty result gets one trailing backslash.
void AddTrailingBackslash(std::string& path, unsigned int cp = TextCodePage());
// Trims white space and drops one trailing backslash, if any.
void RemoveTrailingBackslash(std::string& path, unsigned int cp = TextCodePage());

// Appends the pieces of text between separators to list, skipping empty
// pieces when skipEmpty is set. Returns the list's entry count afterwards.
size_t SplitString(const std::string& text, char separator, StringList& list, bool skipEmpty,
                   unsigned int cp = TextCodePage());
