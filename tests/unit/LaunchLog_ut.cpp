#include <gtest/gtest.h>

#include "launch/LaunchLog.h"

namespace {

TEST(LaunchLog, SwitchIsOneArgumentAfterTheProgramName) {
    struct Case {
        const char* commandLine;
        bool on;
    };
    const Case cases[] = {
        {"\"C:\\Game\\launcher.exe\" /log", true},
        {"launcher.exe /LOG", true},
        {"\"C:\\My Game\\launcher.exe\" -window /Log -fast", true},
        {"launcher.exe\t/log", true},
        {"launcher.exe /logs", false},
        {"launcher.exe -log", false},
        {"launcher.exe log", false},
        {"launcher.exe /lo", false},
        {"\"C:\\x /log\\launcher.exe\"", false},  // inside the quoted program name
        {"C:\\x\\/log", false},                   // part of the unquoted program name
        {"\"C:\\Game /log", false},               // a quote never closed
        {"launcher.exe", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.on, HasLogSwitch(c.commandLine)) << c.commandLine;
    EXPECT_FALSE(HasLogSwitch(nullptr));
}

TEST(LaunchLog, FactsMakeOneLineAndErrorsCarryTheSystemText) {
    EXPECT_EQ("action 3: File; copies: no; writes: yes",
              FactsLine("action 3: File", FactList{{"copies", "no"}, {"writes", "yes"}}));
    EXPECT_EQ("script: x (1 records)", FactsLine("", FactList{{"script", "x (1 records)"}}));
    EXPECT_EQ("", FactsLine("", FactList()));

    const std::string text = ErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(0u, text.find("error 2: ")) << text;
    EXPECT_GT(text.size(), 9u);
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
    // No text for it: the number alone, in hex when it is no Win32 code.
    EXPECT_EQ("error 0xDEADBEEF", ErrorText(0xDEADBEEFu));
}

}  // namespace
