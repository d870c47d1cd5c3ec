#include "config/IniFile.h"

#include <windows.h>

#include "base/Gbk.h"
#include "base/Handles.h"
#include "fs/WinPath.h"

namespace {

// The Unicode text behind a byte-order mark: UTF-8 decoded as the system
// decodes it, UTF-16 unit by unit (a last odd byte is no unit).
std::wstring UnicodeText(const std::string& bytes, int form) {
    const std::string body = IniTextBody(bytes);
    std::wstring text;
    if (form == INI_TEXT_UTF8) {
        const int length = static_cast<int>(body.size());
        const int units = MultiByteToWideChar(CP_UTF8, 0, body.data(), length, nullptr, 0);
        if (units > 0) {
            text.resize(static_cast<size_t>(units));
            MultiByteToWideChar(CP_UTF8, 0, body.data(), length, &text[0], units);
        }
        return text;
    }
    const bool big = form == INI_TEXT_UTF16BE;
    text.reserve(body.size() / 2);
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        const unsigned char first = static_cast<unsigned char>(body[i]);
        const unsigned char second = static_cast<unsigned char>(body[i + 1]);
        text.push_back(static_cast<wchar_t>(big ? (first << 8) | second : (second << 8) | first));
    }
    return text;
}

}  // namespace

std::string IniFileText(const std::string& bytes) {
    const int form = IniTextFormOf(bytes);
    if (form == INI_TEXT_ANSI)
        return bytes;
    // As the ANSI profile functions answer under code page 936: a character
    // GBK lacks comes back as its best fit or the default character.
    const std::wstring text = UnicodeText(bytes, form);
    return GbkFromUtf16BestFit(text.data(), text.size());
}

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
    return ParseIni(IniFileText(bytes));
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
