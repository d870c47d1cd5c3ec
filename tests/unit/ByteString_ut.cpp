#include <gtest/gtest.h>

#include "base/ByteString.h"

TEST(ByteString, FormatGrowsPastAnyFixedBuffer) {
    std::string big(5000, 'x');
    EXPECT_EQ(big + "-7", Format("%s-%d", big.c_str(), 7));
    EXPECT_EQ("", Format("%s", ""));
}

TEST(ByteString, CaseFoldingLeavesDoubleByteCharactersAlone) {
    const unsigned int gbk = 936;
    EXPECT_TRUE(EqualsNoCaseMb("RegRead", "regread", gbk));
    EXPECT_TRUE(EqualsNoCaseMb("FILEFIND", "filefind", gbk));
    EXPECT_FALSE(EqualsNoCaseMb("regread ", "regread", gbk));
    // A0 41 and A0 61 are two different double-byte characters: the trail
    // byte is no letter to fold.
    EXPECT_FALSE(EqualsNoCaseMb("\xA0\x41", "\xA0\x61", gbk));
    EXPECT_TRUE(EqualsNoCaseMb("\xB1\xED" "A", "\xB1\xED" "a", gbk));
}
