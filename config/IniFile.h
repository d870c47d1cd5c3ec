// Reader of one settings file in the Windows profile (INI) format.
// Holds only the path; every read goes to the file anew through the
// system's profile-string functions, so their rules for case, blanks,
// quotes, comments and duplicates apply.
#pragma once

#include <string>

#include "base/ByteString.h"

class IniFile {
public:
    // Size of the read buffer: at most INI_BUFFER_SIZE - 1 bytes of a value.
    static constexpr unsigned int INI_BUFFER_SIZE = 2048;

    explicit IniFile(const std::string& path) : path_(path) {}

    const std::string& path() const { return path_; }

    // One value. When nothing is read, the result is defaultValue, or the
    // empty string when defaultValue is null.
    std::string GetString(const char* section, const char* key, const char* defaultValue) const;

    // Appends the names of the section's keys to list in file order. Names
    // that do not fit the buffer are lost; the one cut at its end comes back
    // short.
    void GetKeys(const char* section, StringList& list) const;

private:
    std::string path_;
};
