#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "config/IniFile.h"

using namespace testutil;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& text) {
        std::string path = ScratchDir("ini") + "test.ini";
        EXPECT_TRUE(WriteFileBytes(path, text));
        return path;
    }
};

TEST_F(IniFileTest, ValuesFollowTheProfileRules) {
    IniFile ini(Write("[Main]\r\n"
                      "Name = value with blanks  \r\n"
                      "quoted=\"in quotes\"\r\n"
                      "dup=first\r\n"
                      "dup=second\r\n"
                      "empty=\r\n"
                      "gbk=\xB1\xED\xD5\x5C\r\n"));
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    };
    const Case cases[] = {
        {"Main", "Name", nullptr, "value with blanks"},
        {"MAIN", "name", nullptr, "value with blanks"},
        {"Main", "quoted", nullptr, "in quotes"},
        {"Main", "dup", nullptr, "first"},
        {"Main", "empty", nullptr, ""},
        {"Main", "empty", "fallback", "fallback"},
        {"Main", "missing", nullptr, ""},
        {"Main", "missing", "fallback", "fallback"},
        {"Nowhere", "Name", nullptr, ""},
        {"Main", "gbk", nullptr, "\xB1\xED\xD5\x5C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(c.expected, ini.GetString(c.section, c.key, c.def));
    }
    EXPECT_EQ("", IniFile(ini.path() + ".missing").GetString("Main", "Name", nullptr));
}

TEST_F(IniFileTest, LongValueIsCutToTheBuffer) {
    std::string value(5000, 'v');
    IniFile ini(Write("[S]\r\nk=" + value + "\r\n"));
    EXPECT_EQ(std::string(IniFile::INI_BUFFER_SIZE - 1, 'v'), ini.GetString("S", "k", nullptr));
}

TEST_F(IniFileTest, KeysInFileOrderAndAppended) {
    IniFile ini(Write("[S]\r\nzeta=1\r\nAlpha=2\r\nmid=3\r\n[Other]\r\nx=1\r\n"));
    StringList keys{"before"};
    ini.GetKeys("s", keys);
    EXPECT_EQ((StringList{"before", "zeta", "Alpha", "mid"}), keys);

    StringList none;
    ini.GetKeys("Missing", none);
    IniFile(ini.path() + ".missing").GetKeys("S", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(IniFileTest, KeyListIsCutAtTheBuffer) {
    // 100 keys of 29 bytes each (30 with their zero) make 3,000 bytes: the
    // buffer holds 68 whole names, the 69th comes back cut short and the
    // rest are lost.
    std::string text = "[S]\r\n";
    for (int i = 0; i < 100; ++i) {
        char key[64];
        snprintf(key, sizeof(key), "key%03d_%s", i, "abcdefghijklmnopqrstuv");
        text += std::string(key) + "=v\r\n";
    }
    IniFile ini(Write(text));
    StringList keys;
    ini.GetKeys("S", keys);
    ASSERT_GE(keys.size(), 68u);
    ASSERT_LE(keys.size(), 69u);
    EXPECT_EQ("key000_abcdefghijklmnopqrstuv", keys[0]);
    EXPECT_EQ("key067_abcdefghijklmnopqrstuv", keys[67]);
    size_t total = 0;
    for (const std::string& k : keys) {
        EXPECT_EQ(0u, k.find("key"));
        total += k.size() + 1;
    }
    EXPECT_LE(total, IniFile::INI_BUFFER_SIZE);
    if (keys.size() == 69) {
        EXPECT_LT(keys[68].size(), 29u);
    }
}

}  // namespace
