/*
 * Parses the launcher's settings text line by line into sections and keys with their line numbers,
 * and answers lookups and write-side checks under the same rules. ParseIni splits at LF, trims
 * each line and finds ']' and '=' with FindByte, which steps over the trail byte of every GBK lead
 * byte, so a trail byte equal to ']' or '=' is never taken for one. Find, FindKey and Get scan in
 * file order and compare with SameName, so the first match wins. IniValueText and the two Problem
 * functions shape or refuse a text before it is written, so that ParseIni reads it back as given.
 */
#include "tools/lorntool/IniText.h"

namespace {

bool IsLead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// '\r' counts as blank, so a CRLF line loses its CR in Trim and a line of only "\r" is empty.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Offset of the first (or last) single-byte c outside double-byte
// characters; npos when there is none.
size_t FindByte(const std::string& text, char c, bool last) {
    size_t found = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lead byte that is the last byte has no trail byte and is tested as a single byte.
        if (IsLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (text[i] == c) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Quoted(const std::string& value) {
    return value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
           value.back() == value[0];
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    // Only ASCII letters fold; every other byte must be equal, after blanks at both ends are
    // dropped.
    const std::string x = Trim(a), y = Trim(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (Lower(x[i]) != Lower(y[i]))
            return false;
    }
    return true;
}

IniDoc ParseIni(const std::string& bytes) {
    IniDoc doc;
    IniSection* current = nullptr;
    size_t start = 0;
    int line = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string text = Trim(bytes.substr(start, end - start));
        start = end + 1;
        ++line;
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[') {
            // The last ']' closes the name, so "[a]b]" names "a]b"; a '[' line with no ']' goes on
            // to be read as a key line.
            const size_t close = FindByte(text, ']', true);
            if (close != std::string::npos) {
                IniSection section;
                // The name is kept untrimmed: "[ Main ]" stores " Main ", which SameName still
                // matches to "Main".
                section.name = text.substr(1, close - 1);
                section.line = line;
                doc.sections.push_back(section);
                // Only the newest section takes keys, and this pointer is renewed after every
                // push_back, which may move the vector's elements.
                current = &doc.sections.back();
                continue;
            }
        }
        const size_t equals = FindByte(text, '=', false);
        // Keys before the first section count as stray lines, as do lines without '='.
        if (equals == std::string::npos || !current) {
            doc.strayLines.push_back(line);
            continue;
        }
        IniKey key;
        // The first '=' splits, so "a=b=c" gives name "a" and value "b=c".
        key.name = Trim(text.substr(0, equals));
        key.value = Trim(text.substr(equals + 1));
        // Quotes come off after trimming: "' x '" reads as " x ".
        if (Quoted(key.value))
            key.value = key.value.substr(1, key.value.size() - 2);
        key.line = line;
        current->keys.push_back(key);
    }
    return doc;
}

const IniSection* IniDoc::Find(const std::string& section) const {
    for (const IniSection& s : sections) {
        if (SameName(s.name, section))
            return &s;
    }
    return nullptr;
}

const IniKey* IniDoc::FindKey(const std::string& section, const std::string& key) const {
    const IniSection* s = Find(section);
    if (!s)
        return nullptr;
    for (const IniKey& k : s->keys) {
        if (SameName(k.name, key))
            return &k;
    }
    return nullptr;
}

std::string IniDoc::Get(const std::string& section, const std::string& key) const {
    const IniKey* k = FindKey(section, key);
    return k ? k->value : std::string();
}

std::string IniValueText(const std::string& value) {
    if (value.empty())
        return value;
    // Already quoted text gets a second pair: "\"a\"" is written as ""a"", which reads back as
    // "\"a\"".
    if (IsBlank(value[0]) || IsBlank(value.back()) || Quoted(value))
        return "\"" + value + "\"";
    return value;
}

std::string IniValueProblem(const std::string& value) {
    for (char c : value) {
        if (c == '\n' || c == '\r')
            return "a line break cannot stand in a settings file";
        if (c == '\0')
            return "a NUL character cannot stand in a settings file";
    }
    return std::string();
}

std::string IniNameProblem(const std::string& name, bool section) {
    const std::string problem = IniValueProblem(name);
    if (!problem.empty())
        return problem;
    if (name.empty())
        return "an empty name is never found";
    // ParseIni trims names, so a name with blanks at its ends would never match as written.
    if (Trim(name) != name)
        return "blanks at the ends of a name are not read";
    if (name[0] == ';' || name[0] == '[')
        return std::string("a name starting with '") + name[0] + "' is not read as a name";
    if (FindByte(name, '=', false) != std::string::npos)
        return "a name holding '=' is cut there";
    if (section && FindByte(name, ']', false) != std::string::npos)
        return "a section name holding ']' is not read whole";
    return std::string();
}
