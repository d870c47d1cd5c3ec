/*
 * Turns code points and GBK bytes into text that can be printed in messages.
 */
#include "tools/lorntool/Gbk.h"

#include <cstdio>

#include "base/Gbk.h"
#include "base/Unicode.h"

std::string DescribeCodePoint(uint32_t codePoint) {
    char name[16];
    snprintf(name, sizeof(name), "U+%04X", static_cast<unsigned>(codePoint));
    std::string text = name;
    // Control code points (C0, DEL, C1) are shown only by their number; any other code point also
    // gets its character in quotes.
    if (codePoint >= 0x20 && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint < 0xA0)) {
        text += " '";
        AppendUtf8(codePoint, text);
        text += "'";
    }
    return text;
}

std::string ShowText(const std::string& gbk) {
    std::string utf8;
    // Text that decodes as strict GBK is shown as UTF-8 with each NUL written \0. Otherwise every
    // byte outside printable ASCII becomes \xNN, so nothing is half-decoded.
    if (Utf8FromGbkStrict(gbk, utf8)) {
        std::string shown;
        for (char c : utf8) {
            if (c == '\0')
                shown += "\\0";
            else
                shown.push_back(c);
        }
        return shown;
    }
    std::string shown;
    for (unsigned char c : gbk) {
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back(static_cast<char>(c));
        } else {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}
