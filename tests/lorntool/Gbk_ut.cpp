// UTF-8 <-> GBK through the platform's converter (code page 936 on Windows,
// iconv on Linux): the same bytes on both.
#include <gtest/gtest.h>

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
        ASSERT_TRUE(Utf8ToGbk(c.utf8, gbk, &bad)) << c.utf8;
        EXPECT_EQ(FormatHex(gbk), FormatHex(c.gbk)) << c.utf8;
        ASSERT_TRUE(GbkToUtf8(c.gbk, utf8)) << c.utf8;
        EXPECT_EQ(utf8, c.utf8);
    }
    std::string withNul;
    ASSERT_TRUE(Utf8ToGbk(std::string("a\0b", 3), withNul, nullptr));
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
        EXPECT_FALSE(Utf8ToGbk(c.utf8, gbk, &bad)) << c.utf8;
        EXPECT_EQ(bad, c.bad);
        EXPECT_EQ(gbk, "unchanged");
        EXPECT_EQ(DescribeCodePoint(bad), c.described);
    }
}

TEST(Gbk, RefusesBytesThatAreNoGbkText) {
    for (const std::string& bytes : {std::string("\x81"), std::string("a\xFF"), std::string("\xD5")}) {
        std::string utf8 = "unchanged";
        EXPECT_FALSE(GbkToUtf8(bytes, utf8)) << FormatHex(bytes);
        EXPECT_EQ(utf8, "unchanged");
    }
}

}  // namespace
