/*
 * Converts between UTF-8 and UTF-16 one code point at a time. NextCodePoint and NextUnitCodePoint
 * each decode one character and move the index behind it. EncodeUtf8, or the surrogate split in
 * Utf16FromUtf8, writes that character out. Malformed input maps to U+FFFD and does not stop the
 * conversion, so the whole input is consumed. The one exception is Utf8FromUtf16Into, which stops
 * at the first character that does not fit in room.
 */
#include "base/Unicode.h"

namespace {

const char32_t kReplacement = 0xFFFD;

// The UTF-8 bytes of cp into bytes; returns how many.
size_t EncodeUtf8(char32_t cp, char* bytes) {
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        return 1;
    }
    // For example, cp 0xE9 is below 0x800, so it takes two bytes: 0xC0|0x03 = 0xC3 and 0x80|0x29 =
    // 0xA9.
    if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point of the UTF-16 units at units[i], moving i behind them.
char32_t NextUnitCodePoint(const char16_t* units, size_t count, size_t& i) {
    const char16_t unit = units[i++];
    if (IsHigh(unit) && i < count && IsLow(units[i])) {
        const char32_t low = units[i++];
        // For example, high 0xD83D and low 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    // A lone high at the end, a high before a non-low, or a stray low each consume one unit and
    // give U+FFFD. The unit after an unpaired high is then read again as its own character.
    return IsHigh(unit) || IsLow(unit) ? kReplacement : unit;
}

}  // namespace

void AppendUtf8(char32_t cp, std::string& out) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(cp, bytes));
}

char32_t NextCodePoint(const std::string& text, size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    int more;
    char32_t cp;
    char32_t least;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, and leads
    // of 0xF5 and up would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, cp = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    // Continuation bytes are read through j so that i moves only on success. A bad sequence
    // therefore consumes just its lead byte, and the following byte is decoded afresh.
    size_t j = i;
    for (int k = 0; k < more; ++k, ++j) {
        if (j >= text.size())
            return kReplacement;
        const unsigned char next = static_cast<unsigned char>(text[j]);
        if ((next & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (next & 0x3F);
    }
    // least catches overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates D800
    // to DFFF encoded in three bytes are refused here as well.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    i = j;
    return cp;
}

std::string Utf8FromUtf16(const char16_t* units, size_t count) {
    std::string out;
    // count is a lower bound on the output size, since every unit yields at least one byte.
    out.reserve(count);
    for (size_t i = 0; i < count;)
        AppendUtf8(NextUnitCodePoint(units, count, i), out);
    return out;
}

size_t Utf8FromUtf16Into(const char16_t* units, size_t count, char* out, size_t room) {
    size_t written = 0;
    for (size_t i = 0; i < count;) {
        char bytes[4];
        const size_t n = EncodeUtf8(NextUnitCodePoint(units, count, i), bytes);
        // A character that does not fit ends the copy, so the output is never cut inside a
        // sequence.
        if (written + n > room)
            break;
        for (size_t k = 0; k < n; ++k)
            out[written++] = bytes[k];
    }
    return written;
}

std::string Utf8FromUtf16(const std::u16string& units) {
    return Utf8FromUtf16(units.data(), units.size());
}

std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = NextCodePoint(text, i);
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}
