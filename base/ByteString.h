// The program's texts: UTF-8 in std::string (see Unicode.h). These helpers
// supply what the launcher needs on top of it: printf-style formatting, an
// ordered string list, and scanning that steps over the double-byte
// characters of a DBCS code page when one is named (GBK bytes as a file
// stores them); in UTF-8 no byte of a multi-byte character is ASCII, so a
// scan for a backslash, a dot or a blank goes byte by byte.
#pragma once

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// Formatting goes through the system C library's printf (msvcrt), the one
// every Windows program shares, not the C99 printf MinGW would link in with
// its floating-point conversions. Its formats are the common ones: %s, %c,
// %d, %u, %lu, %X with flags and widths. For 64-bit values, which it does
// not spell alike on every Windows, use HexDigits.

// A value in upper-case hex at a fixed width of digits (at most 16), as a
// NUL-terminated text.
struct HexText {
    char text[17];
};
HexText HexDigits(uint64_t value, int digits, bool lower = false);
// A pointer-sized value at the pointer's full width (8 or 16 digits).
HexText PointerHex(uintptr_t value, bool lower = false);

// An ordered, growable list of byte strings; callers append, nobody reorders.
typedef std::vector<std::string> StringList;

// printf-style formatting into a new string. Never truncates.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;
std::string FormatV(const char* format, va_list args);

// The same into a buffer, with C99's results: the length the whole text
// needs (negative for a format the library refuses); at most size - 1 bytes
// written and always a NUL when size > 0. Allocates nothing.
int FormatInto(char* buffer, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 3, 4)))
#endif
    ;
int FormatIntoV(char* buffer, size_t size, const char* format, va_list args);

// The code page of the program's own texts, used for scanning when none is
// given: UTF-8.
unsigned int TextCodePage();

// True when b starts a double-byte character in code page cp; never in
// UTF-8.
bool IsLeadByte(unsigned int cp, unsigned char b);

// Character-wise searches: a trail byte never matches. Return the byte index
// of the match or std::string::npos.
size_t FindCharMb(const std::string& text, char c, size_t from = 0,
                  unsigned int cp = TextCodePage());
size_t FindLastCharMb(const std::string& text, char c,
                      unsigned int cp = TextCodePage());

// Case-insensitive comparison that folds single-byte ASCII letters only and
// compares double-byte characters exactly. Returns true when equal.
bool EqualsNoCaseMb(const std::string& a, const std::string& b,
                    unsigned int cp = TextCodePage());

// Trims single-byte white space (space, \t \n \v \f \r) at the end, then at
// the start, stepping character-wise so lead and trail bytes stay.
void TrimWhiteSpaceMb(std::string& text, unsigned int cp = TextCodePage());
