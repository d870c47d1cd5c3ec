#include "config/IniText.h"

namespace {

bool IsLead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Bytes of the character at text[i]: a lead byte takes the byte after it,
// whatever it is, as the system's decoder does.
size_t CharAt(const std::string& text, size_t i) {
    return IsLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\x1A';
}

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The text without the blanks at its ends; a trail byte is never a blank.
std::string Trim(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin]))
        ++begin;
    size_t end = begin;
    for (size_t i = begin; i < text.size();) {
        const size_t n = CharAt(text, i);
        if (n == 2 || !IsBlank(text[i]))
            end = i + n;
        i += n;
    }
    return text.substr(begin, end - begin);
}

// The text up to its first NUL character, where the system's strings end.
std::string CutAtNul(const std::string& text) {
    for (size_t i = 0; i < text.size(); i += CharAt(text, i)) {
        if (text[i] == '\0')
            return text.substr(0, i);
    }
    return text;
}

// Offset of the first (or last) single-byte c; npos when there is none.
size_t FindByte(const std::string& text, char c, bool last) {
    size_t found = std::string::npos;
    for (size_t i = 0; i < text.size(); i += CharAt(text, i)) {
        if (CharAt(text, i) == 1 && text[i] == c) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

bool IsTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// The text as the system gives it back after decoding it: a lead byte
// without a trail byte (at the end, or followed by a byte that cannot
// trail) is no character, and comes back as '?'.
std::string AsDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i += CharAt(text, i)) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsLead(c))
            out.push_back(text[i]);
        else if (i + 1 < text.size() && IsTrail(static_cast<unsigned char>(text[i + 1])))
            out.append(text, i, 2);
        else
            out.push_back('?');
    }
    return out;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Quoted(const std::string& value) {
    return value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
           value.back() == value[0];
}

// The text as characters, each one or two bytes.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < text.size();) {
        const size_t n = CharAt(text, i);
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return chars;
}

// The system reads into a buffer of INI_BUFFER_BYTES wide characters and
// then converts them into the caller's bytes: the characters that fit room
// whole, in order.
std::string FitBytes(const std::vector<std::string>& chars, size_t room) {
    std::string out;
    for (const std::string& c : chars) {
        if (out.size() + c.size() > room)
            break;
        out += c;
    }
    return out;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    const std::string x = AsDecoded(Trim(a)), y = AsDecoded(Trim(b));
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); i += CharAt(x, i)) {
        if (CharAt(x, i) != CharAt(y, i))
            return false;
        if (CharAt(x, i) == 2 ? x.compare(i, 2, y, i, 2) != 0 : Lower(x[i]) != Lower(y[i]))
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
        size_t end = start;
        while (end < bytes.size() && !(CharAt(bytes, end) == 1 && IsLineEnd(bytes[end])))
            end += CharAt(bytes, end);
        const std::string text = Trim(bytes.substr(start, end - start));
        ++line;
        // CR LF is one line end; any other CR or LF ends a line of its own.
        start = end + 1;
        if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n')
            ++start;
        if (text.empty())
            continue;
        if (text[0] == ';') {
            // No key to a reader of the section's names; but the system
            // still finds "name=value" when asked for ";name".
            const size_t equals = FindByte(text, '=', false);
            if (current && equals != std::string::npos) {
                IniKey comment;
                comment.name = CutAtNul(Trim(text.substr(0, equals)));
                comment.text = CutAtNul(Trim(text.substr(equals + 1)));
                comment.value = comment.text;
                comment.line = line;
                current->commentKeys.push_back(comment);
            }
            continue;
        }
        if (text[0] == '[') {
            const size_t close = FindByte(text, ']', true);
            if (close != std::string::npos) {
                IniSection section;
                section.name = CutAtNul(Trim(text.substr(1, close - 1)));
                section.line = line;
                doc.sections.push_back(section);
                current = &doc.sections.back();
                continue;
            }
        }
        const size_t equals = FindByte(text, '=', false);
        if (equals == std::string::npos || !current) {
            doc.strayLines.push_back(line);
            continue;
        }
        IniKey key;
        key.name = CutAtNul(Trim(text.substr(0, equals)));
        key.text = CutAtNul(Trim(text.substr(equals + 1)));
        key.value = Quoted(key.text) ? key.text.substr(1, key.text.size() - 2) : key.text;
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
    // Only a name starting with ';' can find one of these.
    for (const IniKey& k : s->commentKeys) {
        if (SameName(k.name, key))
            return &k;
    }
    return nullptr;
}

std::string IniDoc::Get(const std::string& section, const std::string& key) const {
    const IniKey* k = FindKey(section, key);
    return k ? k->value : std::string();
}

std::string IniDoc::Read(const std::string& section, const std::string& key) const {
    const IniKey* k = FindKey(section, key);
    if (!k)
        return std::string();
    // The quotes come off only when the value fits the buffer whole; a
    // value of exactly the buffer's size loses its last character instead.
    const std::string text = AsDecoded(k->text);
    const bool quoted = Quoted(text);
    std::vector<std::string> chars = Characters(quoted ? text.substr(1) : text);
    const size_t count = chars.size();
    if (chars.size() > INI_VALUE_MAX)
        chars.resize(INI_VALUE_MAX);
    if (quoted && count <= INI_BUFFER_BYTES && !chars.empty())
        chars.pop_back();
    return FitBytes(chars, INI_VALUE_MAX);
}

void IniDoc::ReadKeys(const std::string& section, std::vector<std::string>& names) const {
    const IniSection* s = nullptr;
    // The key list compares the section's name as asked, untrimmed.
    for (const IniSection& candidate : sections) {
        if (Trim(section) == section && SameName(candidate.name, section)) {
            s = &candidate;
            break;
        }
    }
    if (!s)
        return;
    // Each name with its NUL, in wide characters; a name that no longer
    // fits is cut and ends the list, whose final NUL takes the last place.
    std::vector<std::vector<std::string>> listed;
    size_t room = INI_BUFFER_BYTES;
    for (const IniKey& key : s->keys) {
        if (room <= 2)
            break;
        std::vector<std::string> chars = Characters(AsDecoded(key.name));
        if (chars.size() > room - 2)
            chars.resize(room - 2);
        room -= chars.size() + 1;
        listed.push_back(chars);
        if (room < 2)
            break;
    }
    // Then into the caller's bytes: the names up to the first empty one, as
    // far as the bytes reach.
    size_t used = 0;
    for (const std::vector<std::string>& chars : listed) {
        if (chars.empty() || used >= INI_VALUE_MAX)
            break;
        const std::string name = FitBytes(chars, INI_VALUE_MAX - used);
        if (name.empty())
            break;
        names.push_back(name);
        used += name.size() + 1;
    }
}

std::string IniValueText(const std::string& value) {
    if (value.empty())
        return value;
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

int IniTextFormOf(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return INI_TEXT_UTF8;
    if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        return INI_TEXT_UTF16LE;
    if (bytes.compare(0, 2, "\xFE\xFF") == 0)
        return INI_TEXT_UTF16BE;
    return INI_TEXT_ANSI;
}

std::string IniTextBody(const std::string& bytes) {
    switch (IniTextFormOf(bytes)) {
    case INI_TEXT_UTF8: return bytes.substr(3);
    case INI_TEXT_UTF16LE:
    case INI_TEXT_UTF16BE: return bytes.substr(2);
    default: return bytes;
    }
}
