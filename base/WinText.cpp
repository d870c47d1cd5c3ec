/*
 * Adapts the UTF-8 helpers to Windows wide strings. wchar_t holds 16-bit UTF-16 units, so units
 * copy across one to one, and malformed input becomes U+FFFD in either direction.
 */
#include "base/WinText.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide texts are UTF-16 on Windows");

std::wstring Wide(const std::string& text) {
    const std::u16string units = Utf16FromUtf8(text);
    return std::wstring(units.begin(), units.end());
}

std::string Utf8(const wchar_t* text, size_t count) {
    return Utf8FromUtf16(reinterpret_cast<const char16_t*>(text), count);
}

std::string Utf8(const std::wstring& text) {
    return Utf8(text.data(), text.size());
}

std::string Utf8(const wchar_t* text) {
    return text ? Utf8(text, wcslen(text)) : std::string();
}
