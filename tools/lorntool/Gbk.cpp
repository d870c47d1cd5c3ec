#include "tools/lorntool/Gbk.h"

#include <cstdio>
#include <vector>

#include "base/Unicode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

#ifdef _WIN32

const unsigned kGbkCodePage = 936;

bool CodePointToGbk(uint32_t cp, std::string& out) {
    wchar_t units[2];
    int count = 1;
    if (cp >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(cp);
    }
    char bytes[8];
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                sizeof(bytes), nullptr, &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    out.append(bytes, n);
    return true;
}

bool DecodeGbk(const std::string& gbk, std::vector<uint32_t>& codePoints) {
    if (gbk.empty())
        return true;
    int n = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(),
                                static_cast<int>(gbk.size()), nullptr, 0);
    if (n <= 0)
        return false;
    std::vector<wchar_t> wide(n);
    MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(),
                        static_cast<int>(gbk.size()), wide.data(), n);
    for (int i = 0; i < n; ++i) {
        uint32_t u = static_cast<uint16_t>(wide[i]);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            uint32_t low = static_cast<uint16_t>(wide[i + 1]);
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        codePoints.push_back(u);
    }
    return true;
}

#else

// One iconv conversion of a whole input; false on any unconvertible or
// incomplete input.
bool Iconv(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> buffer(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
              inLeft == 0 &&
              iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (ok)
        out.assign(buffer.data(), buffer.size() - outLeft);
    return ok;
}

bool CodePointToGbk(uint32_t cp, std::string& out) {
    std::string utf8;
    AppendUtf8(cp, utf8);
    std::string bytes;
    // CP936 is glibc's name for the Windows form of GBK (0x80 is the euro).
    if (!Iconv("CP936", "UTF-8", utf8, bytes))
        return false;
    out += bytes;
    return true;
}

bool DecodeGbk(const std::string& gbk, std::vector<uint32_t>& codePoints) {
    std::string utf8;
    if (!Iconv("UTF-8", "CP936", gbk, utf8))
        return false;
    for (size_t i = 0; i < utf8.size();)
        codePoints.push_back(NextCodePoint(utf8, i));
    return true;
}

#endif

}  // namespace

bool GbkToUtf8(const std::string& gbk, std::string& utf8) {
    std::vector<uint32_t> codePoints;
    if (!DecodeGbk(gbk, codePoints))
        return false;
    std::string out;
    for (uint32_t cp : codePoints)
        AppendUtf8(cp, out);
    utf8.swap(out);
    return true;
}

bool Utf8ToGbk(const std::string& utf8, std::string& gbk, uint32_t* badCodePoint) {
    std::string out;
    // Character by character, so the one GBK lacks can be named.
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = NextCodePoint(utf8, i);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (!CodePointToGbk(cp, out)) {
            if (badCodePoint)
                *badCodePoint = cp;
            return false;
        }
    }
    gbk.swap(out);
    return true;
}

std::string DescribeCodePoint(uint32_t codePoint) {
    char name[16];
    snprintf(name, sizeof(name), "U+%04X", static_cast<unsigned>(codePoint));
    std::string text = name;
    if (codePoint >= 0x20 && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint < 0xA0)) {
        text += " '";
        AppendUtf8(codePoint, text);
        text += "'";
    }
    return text;
}

std::string ShowText(const std::string& gbk) {
    std::string utf8;
    if (GbkToUtf8(gbk, utf8)) {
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
