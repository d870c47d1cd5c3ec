// The registry effects of the key and value records, on UTF-8 key paths and
// names. Every failure leaves the registry as it was.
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
// Always ends.
bool DeleteRegKeyTree(HKEY root, const std::string& path);
const size_t REG_TREE_BUFFER_CHARS = 2 * MAX_PATH;

// The predefined root key a script record stores as its 32-bit value.
HKEY RootKeyFromRecord(unsigned int rootKey);

// Writes one value under an existing key, data as given: the registry's
// result, ERROR_SUCCESS when written.
LONG WriteRegValue(HKEY root, const std::string& keyPath, const std::string& valueName,
                   DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// True when the value exists under the key with exactly this type and these
// bytes: what WriteRegValue would write is already there. Reads only.
bool RegValueIs(HKEY root, const std::string& keyPath, const std::string& valueName, DWORD type,
                const BYTE* data, DWORD size);

// Types whose data is written as stored; the other types are texts whose
// folders and work directory are filled in.
bool IsRawValueType(unsigned int type);
// The text types the registry keeps as UTF-16 (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ); a text of any other type is kept as its GBK bytes.
bool IsWideTextType(unsigned int type);

// The bytes a text value is written with: UTF-16 for the wide text types,
// else GBK, each with one terminating NUL.
std::string TextValueBytes(unsigned int type, const std::string& text);
