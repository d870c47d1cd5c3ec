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

std::string Utf8FromGbk(const std::string& gbk) {
    if (gbk.empty())
        return std::string();
    if (IsAscii(gbk))
        return gbk;
    const int length = static_cast<int>(gbk.size());
    const int count = MultiByteToWideChar(GBK_CODE_PAGE, 0, gbk.data(), length, nullptr, 0);
    if (count <= 0)
        return std::string();
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(GBK_CODE_PAGE, 0, gbk.data(), length, &wide[0], count);
    return Utf8(wide);
}

namespace {

std::string ToGbk(const std::string& text, BOOL* usedDefault) {
    const std::wstring wide = Wide(text);
    const int length = static_cast<int>(wide.size());
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int size = WideCharToMultiByte(GBK_CODE_PAGE, flags, wide.data(), length, nullptr, 0,
                                         "?", usedDefault);
    if (size <= 0)
        return std::string();
    std::string gbk(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(GBK_CODE_PAGE, flags, wide.data(), length, &gbk[0], size, "?",
                        usedDefault);
    return gbk;
}

}  // namespace

std::string GbkFromUtf8(const std::string& text) {
    if (IsAscii(text))
        return text;
    return ToGbk(text, nullptr);
}

bool FitsGbk(const std::string& text) {
    if (IsAscii(text))
        return true;
    BOOL usedDefault = FALSE;
    return !ToGbk(text, &usedDefault).empty() && !usedDefault;
}
