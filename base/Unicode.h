// Texts inside the program are Unicode, held as UTF-8 in std::string: one
// rule for the whole code base. Windows is called through its W functions
// with the text converted at the call (WinText.h); GBK bytes appear only
// where a file stores them (the settings files, a script's kind-3 texts,
// the log files). This part needs no platform, so the native tools share it.
#pragma once

#include <cstddef>
#include <string>

// Appends the UTF-8 form of one code point.
void AppendUtf8(char32_t cp, std::string& out);

// The code point of the UTF-8 sequence at text[i], moving i behind it; an
// invalid sequence (overlong, a surrogate, past U+10FFFF, cut short) is one
// byte long and gives U+FFFD.
char32_t NextCodePoint(const std::string& text, size_t& i);

// UTF-16 code units to UTF-8. A surrogate without its partner becomes
// U+FFFD.
std::string Utf8FromUtf16(const char16_t* units, size_t count);
std::string Utf8FromUtf16(const std::u16string& units);

// The same into out, whole characters only, at most room bytes and no NUL;
// allocates nothing (the crash report uses it). Returns the bytes written.
size_t Utf8FromUtf16Into(const char16_t* units, size_t count, char* out, size_t room);

// UTF-8 to UTF-16 code units. A byte that starts no valid sequence becomes
// U+FFFD.
std::u16string Utf16FromUtf8(const std::string& text);

// True when every byte is below 0x80: the text reads the same in UTF-8,
// GBK and every ANSI code page.
bool IsAscii(const std::string& text);

// The text with the bytes 'A' to 'Z' made lower case and every other byte
// as it was: names that match without regard to ASCII case.
std::string LowerAscii(std::string text);
