// UTF-8 <-> GBK through the platform's converter (code page 936 on Windows,
// iconv on Linux): the same bytes on both. base/Gbk.h's strict forms, and
// on Windows the launcher's replacing forms beside them.
#include <gtest/gtest.h>

#include "base/Gbk.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/TextForm.h"

namespace {

TEST(Gbk, ConvertsBothWays) {
    struct Case {
        const char* utf8;
        std::string gbk;
    };
    const Case cases[] = {
        {"", ""},
        {"C:\\Game\\a.dll", "C:\\Game\\a.dll"},
        {"中文", "\xD6\xD0\xCE\xC4"},
        {"誠\\", "\xD5\x5C\\"},  // a trail byte equal to the backslash
        {"€", "\x80"},
        {"a\tb", "a\tb"},
    };
    for (const Case& c : cases) {
        std::string gbk, utf8;
        uint32_t bad = 0;
        ASSERT_TRUE(GbkFromUtf8Strict(c.utf8, gbk, &bad)) << c.utf8;
        EXPECT_EQ(FormatHex(gbk), FormatHex(c.gbk)) << c.utf8;
        ASSERT_TRUE(Utf8FromGbkStrict(c.gbk, utf8)) << c.utf8;
        EXPECT_EQ(utf8, c.utf8);
    }
    std::string withNul;
    ASSERT_TRUE(GbkFromUtf8Strict(std::string("a\0b", 3), withNul, nullptr));
    EXPECT_EQ(withNul, std::string("a\0b", 3));
}

TEST(Gbk, NamesTheFirstCharacterGbkCannotHold) {
    struct Case {
        const char* utf8;
        uint32_t bad;
        const char* described;
    };
    const Case cases[] = {
        {"ok😀", 0x1F600, "U+1F600 '😀'"},
        {"中ก文", 0x0E01, "U+0E01 'ก'"},
    };
    for (const Case& c : cases) {
        std::string gbk = "unchanged";
        uint32_t bad = 0;
        EXPECT_FALSE(GbkFromUtf8Strict(c.utf8, gbk, &bad)) << c.utf8;
        EXPECT_EQ(bad, c.bad);
        EXPECT_EQ(gbk, "unchanged");
        EXPECT_EQ(DescribeCodePoint(bad), c.described);
    }
}

TEST(Gbk, RefusesBytesThatAreNoGbkText) {
    for (const std::string& bytes : {std::string("\x81"), std::string("a\xFF"), std::string("\xD5")}) {
        std::string utf8 = "unchanged";
        EXPECT_FALSE(Utf8FromGbkStrict(bytes, utf8)) << FormatHex(bytes);
        EXPECT_EQ(utf8, "unchanged");
    }
}

#ifdef _WIN32
// The launcher's forms convert what GBK holds as the strict ones do, and
// put '?' where the strict ones refuse.
TEST(Gbk, ReplacingFormsAgreeWithTheStrictOnes) {
    struct Case {
        const char* utf8;
        const char* replaced;  // GbkFromUtf8; null: the strict bytes
    };
    const Case cases[] = {
        {"C:\\Game\\a.dll", nullptr},
        {"中文\\誠\\€", nullptr},
        {"ok😀", "ok??"},  // two UTF-16 units, a '?' each
        {"中ก文", "\xD6\xD0?\xCE\xC4"},
    };
    for (const Case& c : cases) {
        std::string strict;
        const bool fits = GbkFromUtf8Strict(c.utf8, strict, nullptr);
        EXPECT_EQ(fits, c.replaced == nullptr) << c.utf8;
        EXPECT_EQ(fits, FitsGbk(c.utf8)) << c.utf8;
        const std::string replaced = GbkFromUtf8(c.utf8);
        EXPECT_EQ(FormatHex(replaced), FormatHex(fits ? strict : c.replaced)) << c.utf8;
        if (fits) {
            EXPECT_EQ(Utf8FromGbk(strict), c.utf8);
        }
    }
}
#endif

}  // namespace
