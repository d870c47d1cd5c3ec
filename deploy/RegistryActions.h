// Registry keys and values written by the deployment script. Every failure
// is silent and leaves the registry as it was.
#pragma once

#include <windows.h>

#include <string>

// Opens or creates every level of path below root in turn; the intermediate
// paths end in a backslash (Software\, Software\A\, Software\A\B). An empty
// path does nothing and succeeds. Stops with false at the first level that
// can be neither opened nor created, its error the last-error code.
bool CreateRegKeyPath(HKEY root, const std::string& path);

// Deletes the key and its whole subtree. A missing key counts as deleted.
// A branch whose full name would not fit the working buffer of
// REG_TREE_BUFFER_CHARS characters is not deleted and the result is false.
// So is a subkey whose name has no form in the ANSI code page: the delete
// stops there, false, and what it has not reached stays. Always ends.
bool DeleteRegKeyTree(HKEY root, const std::string& path);

const size_t REG_TREE_BUFFER_CHARS = 2 * MAX_PATH;

// The predefined root key a script record stores as its 32-bit value.
HKEY RootKeyFromRecord(unsigned int rootKey);

// Writes one value under an existing key: the registry's result, ERROR_SUCCESS
// when written.
LONG WriteRegValue(HKEY root, const std::string& keyPath, const std::string& valueName,
                   DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Types whose data is written as stored; the other types are texts whose
// folders and work directory are filled in.
bool IsRawValueType(unsigned int type);
