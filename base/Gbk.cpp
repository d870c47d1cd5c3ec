/*
 * Converts text between UTF-8 and GBK bytes, through code page 936 on Windows and iconv elsewhere.
 * Each system supplies its own CodePointToGbk and DecodeGbk, and the strict forms build on them.
 * Decoding fills a code-point list before any UTF-8 is written. Encoding goes one code point at a
 * time, so the first one GBK lacks can be reported. The Windows-only replacing forms convert a
 * whole text in one call and let the system put '?' in place of what GBK lacks.
 */
#include "base/Gbk.h"

#include <vector>

#include "base/Unicode.h"

#ifdef _WIN32
#include <windows.h>

#include "base/WinText.h"
#else
#include <iconv.h>
#endif

namespace {

#ifdef _WIN32

// One character's GBK bytes appended to out; false when GBK lacks it.
bool CodePointToGbk(uint32_t cp, std::string& out) {
    // A code point above the BMP becomes a surrogate pair: 0x1F600 leaves 0xF600 after the
    // subtraction, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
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
    // WC_NO_BEST_FIT_CHARS keeps a missing character from turning into a look-alike, so
    // usedDefault reliably marks it, and nothing is appended then.
    const int n = WideCharToMultiByte(GBK_CODE_PAGE, WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                      sizeof(bytes), nullptr, &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    out.append(bytes, n);
    return true;
}

// The whole text's code points; false on any byte that is no GBK text.
bool DecodeGbk(const std::string& gbk, std::vector<uint32_t>& codePoints) {
    if (gbk.empty())
        return true;
    // With MB_ERR_INVALID_CHARS the size query fails on any byte that is no GBK character, so one
    // bad byte rejects the whole text before anything is decoded.
    const int n = MultiByteToWideChar(GBK_CODE_PAGE, MB_ERR_INVALID_CHARS, gbk.data(),
                                      static_cast<int>(gbk.size()), nullptr, 0);
    if (n <= 0)
        return false;
    std::vector<wchar_t> wide(n);
    MultiByteToWideChar(GBK_CODE_PAGE, MB_ERR_INVALID_CHARS, gbk.data(),
                        static_cast<int>(gbk.size()), wide.data(), n);
    for (int i = 0; i < n; ++i) {
        uint32_t u = static_cast<uint16_t>(wide[i]);
        // A high surrogate is joined with the unit after it into one code point; one that ends the
        // text is kept as it is.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        codePoints.push_back(u);
    }
    return true;
}

// The text's GBK bytes with '?' for what GBK lacks; usedDefault, when
// given, tells whether any character was.
std::string ReplacingGbk(const std::string& text, BOOL* usedDefault) {
    const std::wstring wide = Wide(text);
    const int length = static_cast<int>(wide.size());
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    // The size is queried first and the buffer filled after, both with '?' as the default so
    // usedDefault reports any replacement; a failed query yields an empty string, which FitsGbk
    // counts as not fitting.
    const int size = WideCharToMultiByte(GBK_CODE_PAGE, flags, wide.data(), length, nullptr, 0,
                                         "?", usedDefault);
    if (size <= 0)
        return std::string();
    std::string gbk(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(GBK_CODE_PAGE, flags, wide.data(), length, &gbk[0], size, "?",
                        usedDefault);
    return gbk;
}

#else

const char* g_converterName = "CP936";

// One iconv conversion of a whole input; false on any unconvertible or
// incomplete input, and when iconv has no such converter.
bool Iconv(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Four output bytes per input byte cover the largest growth, such as the one-byte 0x80
    // becoming the three-byte UTF-8 euro, so a single iconv call has room for everything.
    std::vector<char> buffer(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    // The first call must consume all input (inLeft 0), and the second call, with no input,
    // flushes any shift state; out is assigned only when all three checks pass.
    const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                    inLeft == 0 &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (ok)
        out.assign(buffer.data(), buffer.size() - outLeft);
    return ok;
}

bool CodePointToGbk(uint32_t cp, std::string& out) {
    std::string utf8;
    // iconv works on byte strings, so the code point goes in as its UTF-8 bytes, and one converter
    // is opened per character.
    AppendUtf8(cp, utf8);
    std::string bytes;
    if (!Iconv(g_converterName, "UTF-8", utf8, bytes))
        return false;
    out += bytes;
    return true;
}

bool DecodeGbk(const std::string& gbk, std::vector<uint32_t>& codePoints) {
    std::string utf8;
    if (!Iconv("UTF-8", g_converterName, gbk, utf8))
        return false;
    for (size_t i = 0; i < utf8.size();)
        codePoints.push_back(NextCodePoint(utf8, i));
    return true;
}

#endif

}  // namespace

bool Utf8FromGbkStrict(const std::string& gbk, std::string& utf8) {
    // Decoding into a list first leaves utf8 untouched when any byte fails.
    std::vector<uint32_t> codePoints;
    if (!DecodeGbk(gbk, codePoints))
        return false;
    std::string out;
    for (uint32_t cp : codePoints)
        AppendUtf8(cp, out);
    utf8.swap(out);
    return true;
}

bool GbkFromUtf8Strict(const std::string& utf8, std::string& gbk, uint32_t* badCodePoint) {
    std::string out;
    // Character by character, so the one GBK lacks can be named.
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = NextCodePoint(utf8, i);
        // ASCII is copied without the converter, so ASCII text converts even where
        // GbkConverterPresent is false.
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

#ifdef _WIN32

bool GbkConverterPresent() {
    return IsValidCodePage(GBK_CODE_PAGE) != FALSE;
}

const char* GbkConverterName() {
    return "code page 936";
}

// Flags of 0 let the decoder substitute for bad bytes instead of failing; ASCII comes back
// unchanged because GBK's bytes below 0x80 are ASCII.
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

std::string GbkFromUtf8(const std::string& text) {
    if (IsAscii(text))
        return text;
    return ReplacingGbk(text, nullptr);
}

bool FitsGbk(const std::string& text) {
    if (IsAscii(text))
        return true;
    BOOL usedDefault = FALSE;
    // An empty result means the conversion itself failed, so it counts as not fitting, just as any
    // '?' substitution does.
    return !ReplacingGbk(text, &usedDefault).empty() && !usedDefault;
}

std::string GbkFromUtf16BestFit(const wchar_t* units, size_t count) {
    const int length = static_cast<int>(count);
    // With no flags and no default character given, the system's best-fit mapping and its own
    // default character apply.
    const int size =
        WideCharToMultiByte(GBK_CODE_PAGE, 0, units, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string gbk(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(GBK_CODE_PAGE, 0, units, length, &gbk[0], size, nullptr, nullptr);
    return gbk;
}

size_t GbkFromUtf16Into(const wchar_t* units, size_t count, char* out, size_t room) {
    if (count == 0)
        return 0;
    // Converting straight into out makes the call fail when room is too small, so 0 is returned
    // rather than a truncated text; an empty input returns 0 without a call.
    const int bytes = WideCharToMultiByte(GBK_CODE_PAGE, WC_NO_BEST_FIT_CHARS, units,
                                          static_cast<int>(count), out, static_cast<int>(room),
                                          "?", nullptr);
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

size_t Utf16FromGbkInto(const char* gbk, size_t length, wchar_t* out, size_t room) {
    if (length == 0)
        return 0;
    const int units = MultiByteToWideChar(GBK_CODE_PAGE, 0, gbk, static_cast<int>(length), out,
                                          static_cast<int>(room));
    return units > 0 ? static_cast<size_t>(units) : 0;
}

#else

bool GbkConverterPresent() {
    iconv_t cd = iconv_open(g_converterName, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

const char* GbkConverterName() {
    return g_converterName;
}

void SetGbkConverterName(const char* name) {
    // The pointer is kept, not copied, so the name must outlive every later conversion; null
    // restores CP936.
    g_converterName = name ? name : "CP936";
}

#endif
