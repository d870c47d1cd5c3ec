#include "config/IniFile.h"

#include <windows.h>

#include <vector>

std::string IniFile::GetString(const char* section, const char* key,
                               const char* defaultValue) const {
    std::vector<char> buffer(INI_BUFFER_SIZE, '\0');
    DWORD n = GetPrivateProfileStringA(section, key, defaultValue, buffer.data(),
                                       INI_BUFFER_SIZE, path_.c_str());
    if (n > 0) {
        buffer[INI_BUFFER_SIZE - 1] = '\0';
        return std::string(buffer.data());
    }
    return defaultValue ? std::string(defaultValue) : std::string();
}

void IniFile::GetKeys(const char* section, StringList& list) const {
    // Zero-filled, and walked only up to the returned length: when the list
    // is cut at the buffer's end the final second zero may be missing.
    std::vector<char> buffer(INI_BUFFER_SIZE, '\0');
    DWORD n = GetPrivateProfileStringA(section, nullptr, "", buffer.data(), INI_BUFFER_SIZE,
                                       path_.c_str());
    if (n == 0 || buffer[0] == '\0')
        return;
    size_t end = n < INI_BUFFER_SIZE ? n : INI_BUFFER_SIZE;
    size_t pos = 0;
    while (pos < end && buffer[pos] != '\0') {
        size_t len = 0;
        while (pos + len < end && buffer[pos + len] != '\0')
            ++len;
        list.push_back(std::string(buffer.data() + pos, len));
        pos += len + 1;
    }
}
