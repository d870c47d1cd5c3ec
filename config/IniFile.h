// Reader of one settings file in the Windows profile (INI) format, as the
// launcher reads lornRun.ini and Start.ini: their GBK (code page 936) bytes
// under the profile functions' rules (IniText.h), whatever the system's own
// code page is, or their Unicode text when they start with a byte-order
// mark. Names asked for and texts returned are UTF-8. Holds only the path;
// every read goes to the file anew, which is never kept open.
#pragma once

#include <string>

#include "base/ByteString.h"
#include "config/IniText.h"

class IniFile {
public:
    // At most INI_BUFFER_SIZE - 1 bytes of a value count (in the file's GBK).
    static constexpr unsigned int INI_BUFFER_SIZE = INI_BUFFER_BYTES;
    // A file larger than this reads as empty, as one that cannot be read.
    static constexpr unsigned int INI_FILE_MAX = 16 * 1024 * 1024;

    explicit IniFile(const std::string& path) : path_(path) {}

    const std::string& path() const { return path_; }

    // The file's contents as GBK texts; empty when it is missing, cannot be
    // read or is larger than INI_FILE_MAX.
    IniDoc Read() const;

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

// A settings file's bytes as the reader parses them: GBK text. A file saved
// as Unicode (IniTextFormOf) is converted to GBK as the system's ANSI profile
// functions answer under code page 936.
std::string IniFileText(const std::string& bytes);
