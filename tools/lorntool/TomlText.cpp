#include <cstdio>
#include <vector>

#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/TextForm.h"
#include "tools/lorntool/TomlForm.h"

namespace {

// The deepest tables a text may nest, as the reader counts its own nesting of
// arrays and inline tables.
const size_t TOML_DEPTH_MAX = 256;

// One code point of UTF-8 at i. False for bytes that are no UTF-8: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or
// a value past U+10FFFF.
bool DecodeUtf8(const std::string& s, size_t i, uint32_t& cp, size_t& length) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        length = 1;
        return true;
    }
    uint32_t least;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
        least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        least = 0x10000;
    } else {
        return false;
    }
    if (i + length > s.size())
        return false;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (next & 0x3F);
    }
    return cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

enum GuardState {
    GUARD_TOP = 1,  // keys, values, headers: outside every string and comment
    GUARD_COMMENT = 2,
    GUARD_BASIC = 3,
    GUARD_LITERAL = 4,
    GUARD_ML_BASIC = 5,
    GUARD_ML_LITERAL = 6,
};

bool IsBlankOrBreak(uint32_t cp) {
    return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r';
}

// Consecutive copies of quote at i.
size_t QuoteRun(const std::string& text, size_t i, char quote) {
    size_t n = 0;
    while (i + n < text.size() && text[i + n] == quote)
        ++n;
    return n;
}

// Ends a value written without quotes, as toml++ ends it.
bool EndsBareValue(uint32_t cp) {
    return IsBlankOrBreak(cp) || cp == ',' || cp == ']' || cp == '}' || cp == '#';
}

// Finds what must not reach toml++: bytes that are no UTF-8, and a character
// other than ASCII wherever the reader tests for a blank. That is outside
// strings and comments, all through a value written without quotes (the
// reader looks ahead to the next blank, quotes and all), and after a
// backslash in a multi-line basic string; toml++ 3.3's blank test reaches
// an unreachable point for many such characters instead of answering no.
// line and column count as toml++ counts them (from 1, in code points).
bool GuardText(const std::string& text, size_t& line, size_t& column, std::string& reason) {
    line = 1;
    column = 1;
    int state = GUARD_TOP;
    bool escape = false;       // a backslash inside a basic string went before
    bool skipBlanks = false;   // behind a line-ending backslash
    bool expectValue = false;  // behind '=', or in an array where a value may come
    bool bare = false;         // inside a value written without quotes
    std::string nesting;       // the open '[' (arrays) and '{' (inline tables)
    // How deep the tables nest: the reader goes down one level of its stack
    // for each dotted part of a key and each open value.
    std::vector<size_t> depths;  // the levels each open value adds
    size_t openDepth = 0;        // their sum
    size_t headerDepth = 0;      // the parts of the last [table] header
    size_t keyParts = 0;         // the dots of the key being read
    size_t valueDepth = 1;       // what the value behind '=' adds
    bool header = false;         // inside a [table] header
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        size_t length = 0;
        if (!DecodeUtf8(text, i, cp, length)) {
            char byte[8];
            snprintf(byte, sizeof(byte), "0x%02X", static_cast<unsigned char>(text[i]));
            reason = std::string("byte ") + byte + " is no UTF-8: save the file as UTF-8";
            return false;
        }
        const bool ascii = cp < 0x80;
        size_t step = 1;  // code points taken
        switch (state) {
        case GUARD_TOP:
            if (bare && EndsBareValue(cp))
                bare = false;
            if (!ascii) {
                reason = DescribeCodePoint(cp) + " stands outside quotes, where only ASCII may "
                                                 "stand: put text in quotes";
                return false;
            }
            if (bare)
                break;
            if (cp == '.' && !expectValue) {
                if ((header ? 0 : headerDepth) + openDepth + ++keyParts + 1 > TOML_DEPTH_MAX) {
                    reason = "a key nested deeper than " + std::to_string(TOML_DEPTH_MAX) +
                             " levels (dotted parts and the tables around it): lorntool "
                             "reads no deeper";
                    return false;
                }
            } else if (cp == '#') {
                state = GUARD_COMMENT;
            } else if (cp == '"' || cp == '\'') {
                const bool multi = QuoteRun(text, i, static_cast<char>(cp)) >= 3;
                step = multi ? 3 : 1;
                state = cp == '"' ? (multi ? GUARD_ML_BASIC : GUARD_BASIC)
                                  : (multi ? GUARD_ML_LITERAL : GUARD_LITERAL);
                expectValue = false;
            } else if (cp == '=') {
                expectValue = true;
                valueDepth = keyParts + 1;
                keyParts = 0;
            } else if (cp == '[' || cp == '{') {
                if (expectValue) {
                    nesting.push_back(static_cast<char>(cp));
                    depths.push_back(valueDepth);
                    openDepth += valueDepth;
                    valueDepth = 1;
                } else if (nesting.empty()) {
                    header = true;
                    keyParts = 0;
                }
                expectValue = expectValue && cp == '[';
            } else if (cp == ',') {
                expectValue = !nesting.empty() && nesting.back() == '[';
                keyParts = 0;
            } else if (cp == ']' || cp == '}') {
                if (!nesting.empty() && nesting.back() == (cp == ']' ? '[' : '{')) {
                    nesting.pop_back();
                    openDepth -= depths.back();
                    depths.pop_back();
                } else if (header) {
                    header = false;
                    headerDepth = keyParts + 1;
                    keyParts = 0;
                }
                expectValue = false;
            } else if (cp == '\n') {
                expectValue = expectValue && !nesting.empty();
                if (nesting.empty())
                    keyParts = 0;
            } else if (!IsBlankOrBreak(cp) && expectValue) {
                bare = true;
                expectValue = false;
            }
            break;
        case GUARD_COMMENT:
            if (cp == '\n')
                state = GUARD_TOP;
            break;
        case GUARD_BASIC:
            if (escape)
                escape = false;
            else if (cp == '\\')
                escape = true;
            else if (cp == '"' || cp == '\n')
                state = GUARD_TOP;
            break;
        case GUARD_LITERAL:
            if (cp == '\'' || cp == '\n')
                state = GUARD_TOP;
            break;
        case GUARD_ML_BASIC:
            if (skipBlanks) {
                if (IsBlankOrBreak(cp))
                    break;
                skipBlanks = false;
                if (!ascii) {
                    reason = DescribeCodePoint(cp) + " begins a line behind a line-ending "
                                                     "backslash, which lorntool cannot read: "
                                                     "drop the backslash or begin the line "
                                                     "with ASCII";
                    return false;
                }
            }
            if (escape) {
                escape = false;
                if (!ascii) {
                    reason = "'\\' before " + DescribeCodePoint(cp) +
                             " is no escape sequence: write Windows paths in '…'";
                    return false;
                }
                skipBlanks = IsBlankOrBreak(cp);
            } else if (cp == '\\') {
                escape = true;
            } else if (cp == '"') {
                const size_t run = QuoteRun(text, i, '"');
                step = run;
                if (run >= 3)
                    state = GUARD_TOP;
            }
            break;
        default:  // GUARD_ML_LITERAL
            if (cp == '\'') {
                const size_t run = QuoteRun(text, i, '\'');
                step = run;
                if (run >= 3)
                    state = GUARD_TOP;
            }
            break;
        }
        // Every code point taken here but a line break is one column.
        if (cp == '\n') {
            ++line;
            column = 1;
        } else {
            column += step;
        }
        i += step == 1 ? length : step;
    }
    return true;
}

// The text of line (from 1).
std::string LineOf(const std::string& text, size_t line) {
    size_t start = 0;
    for (size_t n = 1; n < line && start != std::string::npos; ++n) {
        start = text.find('\n', start);
        if (start != std::string::npos)
            ++start;
    }
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The hint a newcomer needs beside one of toml++'s messages; empty when
// there is none. A value the reader cannot type is, nearly always, text
// written without quotes: exe = redist\setup.exe.
std::string HintFor(const std::string& text, const toml::parse_error& error) {
    const std::string description(error.description());
    if (description.find("escape sequence") != std::string::npos)
        return "write Windows paths in '…', which take no escape sequences";
    const std::string lineText = LineOf(text, error.source().begin.line);
    const size_t start = lineText.find_first_not_of(" \t");
    const size_t equals = lineText.find('=');
    if (start == std::string::npos || lineText[start] == '[' || equals == std::string::npos)
        return std::string();
    // Only ASCII stands outside quotes here, so bytes are columns up to the value.
    if (error.source().begin.column <= equals + 1)
        return std::string();
    const size_t value = lineText.find_first_not_of(" \t", equals + 1);
    if (value == std::string::npos || lineText[value] == '#' || lineText[value] == '\r')
        return std::string();
    const char first = lineText[value];
    if (first == '"' || first == '\'' || first == '[' || first == '{')
        return std::string();
    size_t end = lineText.find(" #", value);
    end = lineText.find_last_not_of(" \t\r", end == std::string::npos ? std::string::npos : end);
    return "put text in quotes: " + lineText.substr(start, value - start) + "'" +
           lineText.substr(value, end + 1 - value) + "'";
}

}  // namespace

bool ParseToml(const std::string& text, const std::string& sourceName, toml::table& root,
               std::string& error) {
    size_t line = 0, column = 0;
    std::string reason;
    if (!GuardText(text, line, column, reason)) {
        error = sourceName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                reason;
        return false;
    }
    toml::parse_result parsed = toml::parse(text, sourceName);
    if (!parsed) {
        const toml::parse_error& failure = parsed.error();
        error = sourceName + ":" + std::to_string(failure.source().begin.line) + ":" +
                std::to_string(failure.source().begin.column) + ": " +
                std::string(failure.description());
        const std::string hint = HintFor(text, failure);
        if (!hint.empty())
            error += ": " + hint;
        return false;
    }
    root = std::move(parsed.table());
    return true;
}

std::string TableForm(const std::string& name) {
    return name == "record" || name == "component" || name == "content" ? "[[" + name + "]]"
                                                                         : "[" + name + "]";
}

std::string DidYouMean(const std::string& name, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = 3;
    for (const std::string& k : known) {
        const size_t d = EditDistance(name, k);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best.empty() ? best : "did you mean " + TableForm(best) + "?";
}
