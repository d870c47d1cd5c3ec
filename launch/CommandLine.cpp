/*
 * Splits a command line into the blank-separated arguments that follow the program's name and
 * answers case-insensitive lookups of a word among them. Each lookup parses the line again.
 */
#include "launch/CommandLine.h"

#include "base/ByteString.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The arguments after the program's name, in order.
StringList Arguments(const char* commandLine) {
    StringList arguments;
    if (!commandLine)
        return arguments;
    const char* p = commandLine;
    // The program's name: up to the closing quote, or the first blank.
    if (*p == '"') {
        for (++p; *p && *p != '"'; ++p) {
        }
        if (*p)
            ++p;
    } else {
        while (*p && !IsBlank(*p))
            ++p;
    }
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            return arguments;
        const char* start = p;
        while (*p && !IsBlank(*p))
            ++p;
        // Quotes are not special after the name: a blank always ends an argument.
        arguments.emplace_back(start, p);
    }
}

}  // namespace

bool HasSwitch(const char* commandLine, const char* word) {
    for (const std::string& argument : Arguments(commandLine))
        if (EqualsNoCaseMb(argument, word))
            return true;
    return false;
}

std::string ArgumentAfter(const char* commandLine, const char* word) {
    const StringList arguments = Arguments(commandLine);
    // i + 1 < size keeps a final word with nothing after it from matching; "a.exe /apply" gives an
    // empty string.
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (EqualsNoCaseMb(arguments[i], word))
            return arguments[i + 1];
    return std::string();
}
