// The two settings files (lornRun.ini, Start.ini) as the system's profile
// functions read them (GetPrivateProfileStringA with the launcher's 2048-byte
// buffer), from their GBK bytes whatever the system's code page: the
// launcher's reader, and lorntool's, which also wants the line of every
// section and key and the writing of values so that they read back
// unchanged. No platform calls, so the native tool shares it. Texts are GBK
// bytes.
//
// The reading rules. A GBK lead byte (0x81-0xFE) and the byte after it are
// one character wherever the text is scanned, whatever that byte is: the
// system decodes the file before it parses it. Lines end at LF or CR. Blanks
// (space, tab, VT, FF, and the DOS end-of-file byte 0x1A) around a line,
// around a key name and around a value do not count. A line starting with
// '[' names a section up to its last ']', blanks inside the brackets
// removed; a line starting with ';' is a comment; "name=value" is a key,
// split at the first '='; a line without '=' is no key. Section and key
// names match without regard to ASCII case: a lookup trims the name asked
// for, takes the first section of a name and the first key of a name in it
// (a section's key list is asked for by its exact name). A value enclosed
// in a pair of double or single quotes reads without them. A NUL byte ends
// a name or a value as the system's strings end there, and a lead byte
// that no trail byte follows comes back as '?', as the system decodes it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct IniKey {
    std::string name;
    std::string value;  // as read: blanks and enclosing quotes removed
    std::string text;   // as written behind '=', blanks removed
    int line = 0;
};

struct IniSection {
    std::string name;
    int line = 0;
    std::vector<IniKey> keys;  // in file order, duplicates included
    // Lines ";name=value": comments, which the system still finds when asked
    // for ";name".
    std::vector<IniKey> commentKeys;
};

// The read buffer of the launcher's settings reader: a value of more bytes
// than INI_VALUE_MAX is cut, and a section's key names, each with its NUL,
// plus one more NUL must fit INI_BUFFER_BYTES.
const size_t INI_BUFFER_BYTES = 2048;
const size_t INI_VALUE_MAX = INI_BUFFER_BYTES - 1;

struct IniDoc {
    std::vector<IniSection> sections;  // in file order, duplicates included
    std::vector<int> strayLines;       // lines that are neither section, key nor comment

    // The section a lookup finds: the first of that name; null when none.
    const IniSection* Find(const std::string& section) const;
    // The key a lookup finds in the section; null when none.
    const IniKey* FindKey(const std::string& section, const std::string& key) const;
    // The value as read, not cut to the buffer; "" when there is none.
    std::string Get(const std::string& section, const std::string& key) const;

    // What the launcher's reader gets: the value cut as the 2048-byte buffer
    // cuts it ("" when there is none) ...
    std::string Read(const std::string& section, const std::string& key) const;
    // ... and the section's key names in file order, as far as they fit
    // that buffer: the one that fits only in part comes back cut short and
    // the names after it are lost. Appended to names.
    void ReadKeys(const std::string& section, std::vector<std::string>& names) const;
};

IniDoc ParseIni(const std::string& bytes);

// A settings file saved as Unicode: the profile functions take a file that
// starts with a byte-order mark as that Unicode text (and the ANSI ones
// answer in the system's code page); any other file is text in the system's
// code page, GBK here.
enum IniTextForm {
    INI_TEXT_ANSI = 1,
    INI_TEXT_UTF8 = 2,     // EF BB BF
    INI_TEXT_UTF16LE = 3,  // FF FE
    INI_TEXT_UTF16BE = 4,  // FE FF
};
int IniTextFormOf(const std::string& bytes);
// The bytes behind the mark of a Unicode file; all of them otherwise.
std::string IniTextBody(const std::string& bytes);

// Whether two names match as the profile functions match them.
bool SameName(const std::string& a, const std::string& b);

// The value as written behind '=' so that it reads back as value: enclosed
// in double quotes when blanks at its ends or a pair of quotes would be lost.
std::string IniValueText(const std::string& value);

// Why a text cannot stand as a section name, key name or value in the file
// (a line break, a NUL, '=' in a name ...); empty when it can.
std::string IniNameProblem(const std::string& name, bool section);
std::string IniValueProblem(const std::string& value);
