// The launcher's two settings files as the system's profile-string functions
// read them, with the line of every section and key, and the writing of
// values so that they read back unchanged. Texts are GBK bytes.
//
// The reading rules: lines end at LF (a CR before it is blank space); blanks
// around a line, around a key name and around a value do not count; a line
// starting with '[' names a section up to its last ']'; a line starting with
// ';' is a comment; "name=value" is a key, a line without '=' is no key.
// Names match without regard to ASCII case, and a lookup takes the first
// section of a name and the first key of a name in it. A value enclosed in a
// pair of double or single quotes reads without them. All of it is aware of
// GBK's double-byte characters.
#pragma once

#include <string>
#include <vector>

struct IniKey {
    std::string name;
    std::string value;  // as read: blanks and enclosing quotes removed
    int line = 0;
};

struct IniSection {
    std::string name;
    int line = 0;
    std::vector<IniKey> keys;  // in file order, duplicates included
};

struct IniDoc {
    std::vector<IniSection> sections;  // in file order, duplicates included
    std::vector<int> strayLines;       // lines that are neither section, key nor comment

    // The section a lookup finds: the first of that name; null when none.
    const IniSection* Find(const std::string& section) const;
    // The key a lookup finds in the section; null when none.
    const IniKey* FindKey(const std::string& section, const std::string& key) const;
    // GetString's answer: the value, or "" when nothing is read.
    std::string Get(const std::string& section, const std::string& key) const;
};

IniDoc ParseIni(const std::string& bytes);

// Whether two names match as the profile functions match them.
bool SameName(const std::string& a, const std::string& b);

// The value as written behind '=' so that it reads back as value: enclosed
// in double quotes when blanks at its ends or a pair of quotes would be lost.
std::string IniValueText(const std::string& value);

// Why a text cannot stand as a section name, key name or value in the file
// (a line break, a NUL, '=' in a name ...); empty when it can.
std::string IniNameProblem(const std::string& name, bool section);
std::string IniValueProblem(const std::string& value);

// The read buffer of the launcher's settings reader: a value of more bytes
// than INI_VALUE_MAX is cut, and a section's key names, each with its NUL,
// plus one more NUL must fit INI_BUFFER_BYTES.
const size_t INI_BUFFER_BYTES = 2048;
const size_t INI_VALUE_MAX = INI_BUFFER_BYTES - 1;
