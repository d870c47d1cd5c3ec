#include "deploy/RegistryActions.h"

#include <cstring>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"

HKEY RootKeyFromRecord(unsigned int rootKey) {
    // Predefined keys are small sign-extended constants; on a 32-bit build
    // the stored value is the handle itself.
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(rootKey)));
}

bool CreateRegKeyPath(HKEY root, const std::string& path) {
    std::string rest = path;
    std::string done;
    while (!rest.empty()) {
        size_t slash = FindCharMb(rest, '\\');
        if (slash != std::string::npos) {
            done += rest.substr(0, slash + 1);
            rest.erase(0, slash + 1);
        } else {
            done += rest;
            rest.clear();
        }
        RegKey key;
        if (RegOpenKeyExA(root, done.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS)
            continue;
        LONG created = RegCreateKeyA(root, done.c_str(), key.put());
        if (created != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(created));
            return false;
        }
    }
    return true;
}

namespace {

// buffer holds the key's name, zero-terminated, in REG_TREE_BUFFER_CHARS
// bytes; subkey names are written behind it and cut off again. A missing
// key counts as deleted only when missingIsDeleted: a subkey the
// enumeration has just named but that cannot be found by that name (its
// name has no form in the code page) can never be deleted through it.
bool DeleteRegKeyTreeRecurse(HKEY root, char* buffer, bool missingIsDeleted) {
    if (RegDeleteKeyA(root, buffer) == ERROR_SUCCESS)
        return true;
    RegKey key;
    LONG opened = RegOpenKeyExA(root, buffer, 0, KEY_READ, key.put());
    if (opened != ERROR_SUCCESS)
        return missingIsDeleted && opened == ERROR_FILE_NOT_FOUND;
    DWORD subKeys = 0;
    if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;

    size_t length = strlen(buffer);
    // The last byte may be the trail byte of a double-byte character.
    if (length == 0 || FindLastCharMb(std::string(buffer, length), '\\') != length - 1) {
        if (length + 1 >= REG_TREE_BUFFER_CHARS)
            return false;
        buffer[length++] = '\\';
        buffer[length] = '\0';
    }
    const size_t nameAt = length;
    bool ok = true;
    // Each round deletes one subkey; keys added meanwhile are not chased,
    // they make the final delete fail.
    for (DWORD round = 0; ok && round < subKeys; ++round) {
        char name[MAX_PATH];
        DWORD nameSize = MAX_PATH;
        if (RegEnumKeyExA(key.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        size_t nameLength = strlen(name);
        // The subkey's full name must fit with its terminating zero.
        if (nameAt + nameLength >= REG_TREE_BUFFER_CHARS) {
            ok = false;
            break;
        }
        memcpy(buffer + nameAt, name, nameLength + 1);
        ok = DeleteRegKeyTreeRecurse(root, buffer, false);
    }
    buffer[nameAt - 1] = '\0';
    key.reset();
    if (!ok)
        return false;
    return RegDeleteKeyA(root, buffer) == ERROR_SUCCESS;
}

}  // namespace

LONG WriteRegValue(HKEY root, const std::string& keyPath, const std::string& valueName,
                   DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    RegKey key;
    LONG opened = RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_SET_VALUE, key.put());
    if (opened != ERROR_SUCCESS)
        return opened;
    return RegSetValueExA(key.get(), valueName.c_str(), reserved, type, data, size);
}

bool IsRawValueType(unsigned int type) {
    return type == REG_BINARY || type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN ||
           type == REG_QWORD;
}

bool DeleteRegKeyTree(HKEY root, const std::string& path) {
    char buffer[REG_TREE_BUFFER_CHARS];
    if (path.size() >= REG_TREE_BUFFER_CHARS)
        return false;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return DeleteRegKeyTreeRecurse(root, buffer, true);
}

int CRegKeyAction::Install(const std::string& workDir) {
    return InstallAction(*this, workDir) == APPLY_DONE ? 1 : 0;
}

int CRegKeyAction::Uninstall(const std::string&) {
    return DeleteRegKeyTree(RootKeyFromRecord(rootKey), keyPath) ? 1 : 0;
}

int CRegValueAction::Install(const std::string& workDir) {
    return InstallAction(*this, workDir) == APPLY_DONE ? 1 : 0;
}

int CRegValueAction::Uninstall(const std::string&) {
    return WriteRegValue(RootKeyFromRecord(rootKey), keyPath, valueName, 0, oldType, oldData.data,
                         oldData.length) == ERROR_SUCCESS
               ? 1
               : 0;
}
