/*
 * Formats text through the C library's _vsnprintf and _vscprintf, measuring the full length only
 * when the text does not fit. The scans step through byte strings character by character, asking
 * the code page which bytes lead a double-byte pair. With the default UTF-8, every character
 * counts as one byte, so the scans reduce to plain byte loops.
 */
#include "base/ByteString.h"

#include <windows.h>

#include <cstdio>

int FormatIntoV(char* buffer, size_t size, const char* format, va_list args) {
    va_list copy;
    // The argument list may be read twice, by _vsnprintf and then by _vscprintf, so the first read
    // uses a copy.
    va_copy(copy, args);
    // One pass when the text fits; the library reports a cut as -1, and
    // only then is the whole length counted.
    int n = size > 0 ? _vsnprintf(buffer, size - 1, format, copy) : -1;
    va_end(copy);
    if (n < 0)
        n = _vscprintf(format, args);
    if (size > 0)
        buffer[n < 0 ? 0 : static_cast<size_t>(n) < size - 1 ? static_cast<size_t>(n) : size - 1] =
            '\0';
    return n;
}

int FormatInto(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatIntoV(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = _vscprintf(format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // One byte more than the text, since FormatIntoV writes at most size - 1; resize then drops
    // the NUL.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    FormatIntoV(&out[0], out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

HexText HexDigits(uint64_t value, int digits, bool lower) {
    const char* const digitSet = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    HexText hex;
    if (digits > 16)
        digits = 16;
    if (digits < 0)
        digits = 0;
    // Fills from the right, so digits beyond the width are dropped: 0x1234 at 2 digits gives 34.
    for (int i = digits - 1; i >= 0; --i) {
        hex.text[i] = digitSet[value & 0xF];
        value >>= 4;
    }
    hex.text[digits] = '\0';
    return hex;
}

HexText PointerHex(uintptr_t value, bool lower) {
    return HexDigits(value, static_cast<int>(sizeof(uintptr_t) * 2), lower);
}

unsigned int TextCodePage() {
    return CP_UTF8;
}

bool IsLeadByte(unsigned int cp, unsigned char b) {
    return cp != CP_UTF8 && IsDBCSLeadByteEx(cp, b) != FALSE;
}

// Length of the character starting at text[i]: 2 for a lead byte with a
// trail byte behind it, else 1. A lead byte at the very end stands alone.
static size_t CharLenAt(const std::string& text, size_t i, unsigned int cp) {
    if (i + 1 < text.size() && IsLeadByte(cp, static_cast<unsigned char>(text[i])))
        return 2;
    return 1;
}

size_t FindCharMb(const std::string& text, char c, size_t from, unsigned int cp) {
    // Walk from the start so that `from` is only honoured on a character
    // boundary at or after it.
    for (size_t i = 0; i < text.size(); i += CharLenAt(text, i, cp)) {
        // Stepping by CharLenAt jumps over trail bytes, and the length check keeps a lead byte
        // equal to c from matching.
        if (i >= from && text[i] == c && CharLenAt(text, i, cp) == 1)
            return i;
    }
    return std::string::npos;
}

size_t FindLastCharMb(const std::string& text, char c, unsigned int cp) {
    size_t found = std::string::npos;
    for (size_t i = 0; i < text.size(); i += CharLenAt(text, i, cp)) {
        if (text[i] == c && CharLenAt(text, i, cp) == 1)
            found = i;
    }
    return found;
}

static char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCaseMb(const std::string& a, const std::string& b, unsigned int cp) {
    if (a.size() != b.size())
        return false;
    size_t i = 0;
    while (i < a.size()) {
        size_t la = CharLenAt(a, i, cp);
        size_t lb = CharLenAt(b, i, cp);
        // Equal sizes but a lead byte in only one string at the same place means the characters
        // differ.
        if (la != lb)
            return false;
        if (la == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
        } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
        i += la;
    }
    return true;
}

static bool IsSpaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void TrimWhiteSpaceMb(std::string& text, unsigned int cp) {
    // End first: find where the trailing run of single-byte blanks starts.
    size_t keepEnd = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len = CharLenAt(text, i, cp);
        if (!(len == 1 && IsSpaceByte(text[i])))
            keepEnd = i + len;
        i += len;
    }
    text.resize(keepEnd);
    size_t start = 0;
    // A byte-wise loop is enough here: index 0 starts a character and each blank is one byte, so
    // every byte tested starts a character.
    while (start < text.size() && IsSpaceByte(text[start]))
        ++start;
    text.erase(0, start);
}
