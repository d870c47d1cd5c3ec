/*
 * Carries out registry effects on UTF-8 key paths and names, converting them to UTF-16 for the
 * wide registry calls. CreateRegKeyPath builds a key level by level; WriteRegValue, which only
 * opens an existing key, then sets a value. RegValueIs reads back to tell whether that write is
 * already in place. TextValueBytes prepares text data for WriteRegValue. DeleteRegKeyTree removes
 * a key bottom-up through a fixed buffer that DeleteRegKeyTreeRecurse extends and trims as it
 * descends.
 */
#include "deploy/RegistryActions.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "base/Gbk.h"
#include "base/Handles.h"
#include "base/WinText.h"

// Example: HKEY_LOCAL_MACHINE stored as 0x80000002 becomes the LONG -2147483646, which
// sign-extends on a 64-bit build to 0xFFFFFFFF80000002, the value the Windows header gives that
// predefined key.
HKEY RootKeyFromRecord(unsigned int rootKey) {
    // Predefined keys are small sign-extended constants; on a 32-bit build
    // the stored value is the handle itself.
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(rootKey)));
}

bool CreateRegKeyPath(HKEY root, const std::string& path) {
    std::string rest = path;
    std::string done;
    while (!rest.empty()) {
        size_t slash = rest.find('\\');
        if (slash != std::string::npos) {
            done += rest.substr(0, slash + 1);
            rest.erase(0, slash + 1);
        } else {
            done += rest;
            rest.clear();
        }
        const std::wstring level = Wide(done);
        RegKey key;
        // A level that already opens is left as it is; only a level that cannot be opened is
        // created, and a creation failure's code is handed on through SetLastError.
        if (RegOpenKeyExW(root, level.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS)
            continue;
        LONG created = RegCreateKeyW(root, level.c_str(), key.put());
        if (created != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(created));
            return false;
        }
    }
    return true;
}

namespace {

// Key names are at most 255 characters.
const DWORD kKeyNameChars = 256;

// buffer holds the key's name, zero-terminated, in REG_TREE_BUFFER_CHARS
// characters; subkey names are written behind it and cut off again.
bool DeleteRegKeyTreeRecurse(HKEY root, wchar_t* buffer) {
    // A key without subkeys goes with this first call; only otherwise is the tree walked. A key
    // that cannot be opened because it is missing counts as deleted.
    if (RegDeleteKeyW(root, buffer) == ERROR_SUCCESS)
        return true;
    RegKey key;
    LONG opened = RegOpenKeyExW(root, buffer, 0, KEY_READ, key.put());
    if (opened != ERROR_SUCCESS)
        return opened == ERROR_FILE_NOT_FOUND;
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    size_t length = wcslen(buffer);
    // A backslash is added unless one is already there, so subkey names can be written straight
    // after it.
    if (length == 0 || buffer[length - 1] != L'\\') {
        if (length + 1 >= REG_TREE_BUFFER_CHARS)
            return false;
        buffer[length++] = L'\\';
        buffer[length] = L'\0';
    }
    const size_t nameAt = length;
    bool ok = true;
    // Each round deletes one subkey; keys added meanwhile are not chased,
    // they make the final delete fail.
    for (DWORD round = 0; ok && round < subKeys; ++round) {
        wchar_t name[kKeyNameChars];
        DWORD nameSize = kKeyNameChars;
        // Always index 0: each round deletes the subkey found, so the next one moves to the front.
        if (RegEnumKeyExW(key.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        // The subkey's full name must fit with its terminating zero.
        if (nameAt + nameSize >= REG_TREE_BUFFER_CHARS) {
            ok = false;
            break;
        }
        // nameSize excludes the zero, so nameSize + 1 copies it too; with 520 characters a
        // 10-character name at 510 was refused above, as it needs 11.
        wmemcpy(buffer + nameAt, name, nameSize + 1);
        ok = DeleteRegKeyTreeRecurse(root, buffer);
    }
    // Cuts the buffer back to this key's own name, without the backslash, the form the final
    // delete below and the caller's later rounds expect.
    buffer[nameAt - 1] = L'\0';
    key.reset();
    if (!ok)
        return false;
    return RegDeleteKeyW(root, buffer) == ERROR_SUCCESS;
}

}  // namespace

LONG WriteRegValue(HKEY root, const std::string& keyPath, const std::string& valueName,
                   DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    RegKey key;
    // Opened for setting values only; a missing key is not created here, and the open error is
    // returned unchanged.
    LONG opened = RegOpenKeyExW(root, Wide(keyPath).c_str(), 0, KEY_SET_VALUE, key.put());
    if (opened != ERROR_SUCCESS)
        return opened;
    return RegSetValueExW(key.get(), Wide(valueName).c_str(), reserved, type, data, size);
}

bool RegValueIs(HKEY root, const std::string& keyPath, const std::string& valueName, DWORD type,
                const BYTE* data, DWORD size) {
    RegKey key;
    if (RegOpenKeyExW(root, Wide(keyPath).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return false;
    const std::wstring name = Wide(valueName);
    DWORD storedType = 0;
    DWORD storedSize = 0;
    // The first query asks only for type and size, so a mismatch is refused without reading the
    // data; an empty value of the right type then matches at once.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &storedType, nullptr, &storedSize) !=
            ERROR_SUCCESS ||
        storedType != type || storedSize != size)
        return false;
    if (size == 0)
        return true;
    std::vector<BYTE> stored(size);
    DWORD read = size;
    // Type and size are checked again because the value can change between the two queries.
    return RegQueryValueExW(key.get(), name.c_str(), nullptr, &storedType, stored.data(), &read) ==
               ERROR_SUCCESS &&
           storedType == type && read == size && memcmp(stored.data(), data, size) == 0;
}

bool IsRawValueType(unsigned int type) {
    return type == REG_BINARY || type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN ||
           type == REG_QWORD;
}

bool IsWideTextType(unsigned int type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string TextValueBytes(unsigned int type, const std::string& text) {
    if (!IsWideTextType(type))
        return GbkFromUtf8(text) + '\0';
    const std::wstring wide = Wide(text);
    // (size + 1) * 2 bytes include the UTF-16 zero: "ab" gives 6 bytes.
    std::string bytes(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2);
    return bytes;
}

bool DeleteRegKeyTree(HKEY root, const std::string& path) {
    const std::wstring wide = Wide(path);
    // The length must leave room for the terminating zero, so 520 characters or more are refused
    // before copying.
    if (wide.size() >= REG_TREE_BUFFER_CHARS)
        return false;
    wchar_t buffer[REG_TREE_BUFFER_CHARS];
    wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return DeleteRegKeyTreeRecurse(root, buffer);
}
