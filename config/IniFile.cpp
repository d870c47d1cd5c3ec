#include "config/IniFile.h"

#include <windows.h>

#include "base/Handles.h"
#include "base/WinText.h"
#include "fs/WinPath.h"

IniDoc IniFile::Read() const {
    // Shared with every writer, as the profile functions open it.
    FileHandle file(CreateFileW(FilePathW(path_).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > INI_FILE_MAX)
        return IniDoc();
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() &&
        !ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr))
        return IniDoc();
    bytes.resize(read);
    return ParseIni(bytes);
}

std::string IniFile::GetString(const char* section, const char* key,
                               const char* defaultValue) const {
    const std::string value =
        Read().Read(GbkFromUtf8(section ? section : ""), GbkFromUtf8(key ? key : ""));
    if (!value.empty())
        return Utf8FromGbk(value);
    return defaultValue ? std::string(defaultValue) : std::string();
}

void IniFile::GetKeys(const char* section, StringList& list) const {
    std::vector<std::string> names;
    Read().ReadKeys(GbkFromUtf8(section ? section : ""), names);
    for (const std::string& name : names)
        list.push_back(Utf8FromGbk(name));
}
