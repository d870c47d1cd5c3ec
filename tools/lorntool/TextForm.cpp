/*
 * Converts deployment script images to a TOML text form and back. Dumping scans the image with
 * ScanScript, writes a [script] table only when the header differs from the default, then each
 * record as a [[record]] table whose values are chosen so they compile back to the same bytes,
 * falling back to hex. Compiling parses TOML, builds each record either from its record class and
 * EncodeRecord or from raw bytes, assembles the header and rescans the result, refusing an image
 * the launcher's decoder would not load. Text is held as GBK, and a UTF-8 form is used only when
 * it converts back exactly. Errors carry source:line:column plus the context_ naming record and
 * field.
 */
#include "tools/lorntool/TextForm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Gbk.h"
#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TomlForm.h"

namespace {

// ---- writing -------------------------------------------------------------

std::string TomlString(const std::string& utf8) {
    // A single-quoted TOML literal cannot hold a quote or control characters other than tab; any
    // of those forces an escaped basic string, so "it's" comes out double-quoted.
    bool literal = true;
    for (unsigned char c : utf8) {
        if (c == '\'' || (c < 0x20 && c != '\t') || c == 0x7F)
            literal = false;
    }
    if (literal)
        return "'" + utf8 + "'";
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                snprintf(escape, sizeof(escape), "\\u%04X", c);
                out += escape;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

// The UTF-8 of GBK bytes that convert back to the very same bytes.
bool ExactUtf8(const std::string& gbk, std::string& utf8) {
    std::string back;
    // Both conversions are strict and the result must match byte for byte, so GBK that converts
    // but would compile back differently is not shown as text.
    return Utf8FromGbkStrict(gbk, utf8) && GbkFromUtf8Strict(utf8, back, nullptr) && back == gbk;
}

std::string HexTable(const std::string& bytes) {
    return "{ hex = \"" + FormatHex(bytes) + "\" }";
}

std::vector<std::string> SplitAtNul(const std::string& text) {
    // Starts with one empty part, so n NUL bytes yield n + 1 parts: "a\0b" gives a and b, "a\0"
    // gives a and an empty string.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '\0')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

// A list of strings, or empty when one of them does not convert exactly.
std::string TomlStringList(const std::vector<std::string>& parts) {
    std::string out = "[";
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string utf8;
        // One part without an exact UTF-8 form makes the caller fall back to hex for the whole
        // text.
        if (!ExactUtf8(parts[i], utf8))
            return std::string();
        out += (i ? ", " : "") + TomlString(utf8);
    }
    return out + "]";
}

// A text field: a string, a list of strings for texts holding NUL bytes
// (joined by NUL when compiled), or its bytes where neither fits.
std::string TextValue(const std::string& gbk) {
    // Compiler::Text joins list items with a single NUL, so a split text compiles back to the same
    // bytes.
    if (gbk.find('\0') != std::string::npos) {
        std::string list = TomlStringList(SplitAtNul(gbk));
        return list.empty() ? HexTable(gbk) : list;
    }
    std::string utf8;
    return ExactUtf8(gbk, utf8) ? TomlString(utf8) : HexTable(gbk);
}

std::string MultiString(const std::vector<std::string>& parts) {
    // Each part gets its NUL and the list a final one: a and b become "a\0b\0\0", and no parts
    // become "\0".
    std::string bytes;
    for (const std::string& part : parts)
        bytes += part + '\0';
    return bytes + '\0';
}

uint64_t LittleEndian(const std::string& bytes) {
    uint64_t value = 0;
    // The last byte is the most significant, so 01 00 00 00 reads as 1.
    for (size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Registry data in the form its value type suggests, when the bytes are
// exactly what that form compiles to; else the bytes.
std::string DataValue(const std::string& bytes, uint32_t type) {
    // A string is shown only when its one NUL is the last byte, the single terminator
    // Compiler::Data appends to a string.
    if ((type == VALUE_REG_SZ || type == VALUE_REG_EXPAND_SZ) && !bytes.empty() &&
        bytes.find('\0') == bytes.size() - 1) {
        std::string utf8;
        if (ExactUtf8(bytes.substr(0, bytes.size() - 1), utf8))
            return TomlString(utf8);
    }
    if (type == VALUE_REG_MULTI_SZ && bytes.size() >= 1 && bytes.back() == '\0') {
        std::vector<std::string> parts;
        std::string body = bytes.substr(0, bytes.size() - 1);
        if (!body.empty()) {
            // Splitting the body leaves an empty piece after its last NUL, which is dropped:
            // "a\0b\0\0" gives body "a\0b\0", pieces a, b and empty, then a and b.
            parts = SplitAtNul(body);
            parts.pop_back();
        }
        // Rebuilding catches forms that would not compile back: "a\0" leaves no parts, rebuilds as
        // "\0" and is shown as hex.
        if (MultiString(parts) == bytes) {
            std::string list = TomlStringList(parts);
            if (!list.empty())
                return list;
        }
    }
    char number[32];
    if ((type == VALUE_REG_DWORD && bytes.size() == 4) ||
        (type == VALUE_REG_QWORD && bytes.size() == 8 && !(bytes[7] & 0x80))) {
        snprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(LittleEndian(bytes)));
        return number;
    }
    // Shown as its big-endian value, which Compiler::Data writes back in big-endian order.
    if (type == VALUE_REG_DWORD_BIG_ENDIAN && bytes.size() == 4) {
        snprintf(number, sizeof(number), "%lu",
                 static_cast<unsigned long>(ReadBigEndian32(reinterpret_cast<const unsigned char*>(bytes.data()))));
        return number;
    }
    return HexTable(bytes);
}

std::string NumberValue(const char* field, uint32_t value) {
    const char* name = nullptr;
    // rootKey, valueType and oldType are shown by name when the table has one; Compiler::Record
    // accepts the same names.
    if (strcmp(field, "rootKey") == 0)
        name = NameOfValue(ROOT_KEY_NAMES, ROOT_KEY_NAME_COUNT, value);
    else if (strcmp(field, "valueType") == 0 || strcmp(field, "oldType") == 0)
        name = NameOfValue(VALUE_TYPE_NAMES, VALUE_TYPE_NAME_COUNT, value);
    if (name)
        return std::string("\"") + name + "\"";
    char number[32];
    // With no name, rootKey and desiredAccess are written as 8-digit hex and all else in decimal.
    if (strcmp(field, "rootKey") == 0 || strcmp(field, "desiredAccess") == 0)
        snprintf(number, sizeof(number), "0x%08lX", static_cast<unsigned long>(value));
    else
        snprintf(number, sizeof(number), "%lu", static_cast<unsigned long>(value));
    return number;
}

std::string BufferBytes(const CDataBuf& buffer) {
    // A zero-length buffer gives an empty string without reading its data pointer.
    return buffer.length ? std::string(reinterpret_cast<const char*>(buffer.data), buffer.length)
                         : std::string();
}

// Looks a number field up by name; 0 when the record has none.
uint32_t NumberField(const std::vector<FieldSlot>& fields, const char* name) {
    for (const FieldSlot& f : fields) {
        if (f.kind == FIELD_U32 && strcmp(f.name, name) == 0)
            return *f.number;
    }
    return 0;
}

// The value type that decides the form of a buffer field.
const char* TypeFieldOf(const char* bufferField) {
    // oldData is read by oldType, every other buffer by valueType.
    return strcmp(bufferField, "oldData") == 0 ? "oldType" : "valueType";
}

void WriteRecord(const RecordScan& record, size_t index, std::string& out) {
    char head[128];
    // The index and offset are written as a comment, so the compiler ignores them.
    snprintf(head, sizeof(head), "\n[[record]]  # %zu, offset %zu\n", index, record.offset);
    out += head;
    for (const std::string& note : record.notes)
        out += "# " + note + "\n";
    // Raw records keep the type, the bytes after the 4-byte record length, and a length only when
    // it differs from the bytes held; RawRecord otherwise rebuilds it as raw size plus 4.
    if (!record.structured) {
        const char* name = RecordTypeName(record.typeId);
        if (!record.action)
            out += "# type " + std::to_string(record.typeId) +
                   " has no record class: the launcher steps over it\n";
        out += name ? std::string("type = \"") + name + "\"\n"
                    : "type = " + std::to_string(record.typeId) + "\n";
        if (record.length != record.bytes.size())
            out += "length = " + std::to_string(record.length) + "\n";
        out += "raw = \"" + FormatHex(record.bytes.substr(4)) + "\"\n";
        return;
    }
    out += std::string("type = \"") + RecordTypeName(record.typeId) + "\"\n";
    std::vector<FieldSlot> fields = RecordFields(*record.action);
    // Fields are written in RecordFields order; the compiler does not depend on that order.
    for (const FieldSlot& f : fields) {
        out += f.name;
        out += " = ";
        if (f.kind == FIELD_U32)
            out += NumberValue(f.name, *f.number);
        else if (f.kind == FIELD_TEXT)
            out += TextValue(*f.text);
        else
            out += DataValue(BufferBytes(*f.buffer), NumberField(fields, TypeFieldOf(f.name)));
        out += "\n";
    }
    if (!record.extra.empty())
        out += "extra = \"" + FormatHex(record.extra) + "\"\n";
    if (!record.trailing.empty())
        out += "trailing = \"" + FormatHex(record.trailing) + "\"\n";
}

uint32_t DefaultTotal(const std::vector<uint32_t>& recordLengths) {
    // The 8-byte header plus every record's declared length; both dump and compile use this, so
    // [script] length appears only when the image differs.
    uint32_t total = 8;
    for (uint32_t length : recordLengths)
        total += length;
    return total;
}

// ---- reading -------------------------------------------------------------

class Compiler {
public:
    // error points at the caller's string, which Fail overwrites; it must outlive the Compiler.
    Compiler(const std::string& sourceName, std::string& error)
        : source_(sourceName), error_(error) {}

    bool Run(const std::string& text, std::string& image);
    // The records of an already parsed root table; top-level keys in
    // otherKeys and record keys in recordKeys are someone else's.
    bool RunTable(const toml::table& root, const std::vector<std::string>& otherKeys,
                  const std::vector<std::string>& recordKeys, std::string& image);

private:
    bool Fail(const toml::node* node, const std::string& reason);
    bool Fail(const toml::source_region& where, const std::string& reason);
    bool Number(const toml::node& node, uint32_t* value);
    bool Bytes(const toml::node& node, std::string& bytes);
    bool Text(const toml::node& node, std::string& gbk);
    bool Data(const toml::node& node, uint32_t type, CDataBuf& buffer);
    bool Record(const toml::table& table, std::string& bytes, uint32_t* length);
    bool RawRecord(const toml::table& table, int typeId, std::string& bytes, uint32_t* length);

    // Written first in every message, before line and column.
    std::string source_;
    std::string& error_;
    std::string context_;  // "record 3 (RegValue), field valueData"
    // Keys inside a record that Record skips, as another format owns them.
    std::vector<std::string> recordKeys_;
};

bool Compiler::Fail(const toml::source_region& where, const std::string& reason) {
    // Builds "name:line:column: context: reason" and always returns false, so callers can return
    // Fail(...) directly.
    char place[64];
    snprintf(place, sizeof(place), ":%u:%u: ", static_cast<unsigned>(where.begin.line),
             static_cast<unsigned>(where.begin.column));
    error_ = source_ + place + (context_.empty() ? "" : context_ + ": ") + reason;
    return false;
}

bool Compiler::Fail(const toml::node* node, const std::string& reason) {
    // A null node uses a default source region for the position.
    return Fail(node ? node->source() : toml::source_region(), reason);
}

const char* KindName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "a number";
    case toml::node_type::floating_point: return "a decimal number";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::array: return "a list";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
    }
}

bool Compiler::Number(const toml::node& node, uint32_t* value) {
    // Only integers pass, and only 0 to 4294967295; decimals and negatives are rejected with the
    // value quoted.
    const auto* number = node.as_integer();
    if (!number)
        return Fail(&node, std::string("expected a number, found ") + KindName(node));
    const int64_t v = number->get();
    if (v < 0 || v > 0xFFFFFFFFll)
        return Fail(&node, std::to_string(v) + " does not fit 32 bits (0 to 4294967295)");
    *value = static_cast<uint32_t>(v);
    return true;
}

bool Compiler::Bytes(const toml::node& node, std::string& bytes) {
    const auto* text = node.as_string();
    if (!text)
        return Fail(&node, std::string("expected hex bytes in a string, found ") + KindName(node));
    // ParseHex leaves bytes as it was when the text is not whole hex bytes.
    if (!ParseHex(text->get(), bytes))
        return Fail(&node, "not hex bytes: '" + text->get() + "'");
    return true;
}

// A table { hex = "..." } standing for raw bytes.
const toml::node* HexOf(const toml::node& node) {
    const toml::table* table = node.as_table();
    // Only a table whose single key is hex counts; { hex = "00", x = 1 } falls through to the type
    // error.
    if (!table || table->size() != 1)
        return nullptr;
    return table->get("hex");
}

bool Compiler::Text(const toml::node& node, std::string& gbk) {
    // Hex bytes are taken as they are, with no GBK conversion.
    if (const toml::node* hex = HexOf(node))
        return Bytes(*hex, gbk);
    std::vector<const toml::node*> parts;
    if (const toml::array* list = node.as_array()) {
        for (const toml::node& item : *list)
            parts.push_back(&item);
    } else {
        parts.push_back(&node);
    }
    gbk.clear();
    // A list's items are joined by one NUL each: a and b compile to "a\0b", the inverse of
    // TextValue.
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto* part = parts[i]->as_string();
        if (!part)
            return Fail(parts[i], std::string("expected a string, a list of strings or "
                                              "{ hex = \"...\" }, found ") + KindName(*parts[i]));
        std::string bytes;
        uint32_t bad = 0;
        // Strict conversion; bad receives the code point GBK cannot hold, for the message.
        if (!GbkFromUtf8Strict(part->get(), bytes, &bad))
            return Fail(parts[i], "GBK has no character " + DescribeCodePoint(bad));
        if (i > 0)
            gbk.push_back('\0');
        gbk += bytes;
    }
    return true;
}

bool Compiler::Data(const toml::node& node, uint32_t type, CDataBuf& buffer) {
    std::string bytes;
    if (const auto* number = node.as_integer()) {
        const int64_t v = number->get();
        // Numbers become little-endian bytes of the type's width: 0x12345678 gives 78 56 34 12 for
        // REG_DWORD and 12 34 56 78 for REG_DWORD_BIG_ENDIAN.
        if (type == VALUE_REG_QWORD) {
            if (v < 0)
                return Fail(&node, "a REG_QWORD number must not be negative");
            for (int i = 0; i < 8; ++i)
                bytes.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i)));
        } else if (type == VALUE_REG_DWORD || type == VALUE_REG_DWORD_BIG_ENDIAN) {
            uint32_t value = 0;
            // Number enforces the 32-bit range; REG_QWORD needs only a non-negative value, since a
            // TOML integer already fits 64 bits.
            if (!Number(node, &value))
                return false;
            for (int i = 0; i < 4; ++i) {
                const int shift = type == VALUE_REG_DWORD ? 8 * i : 24 - 8 * i;
                bytes.push_back(static_cast<char>(value >> shift));
            }
        } else {
            return Fail(&node, "a number fits only REG_DWORD, REG_DWORD_BIG_ENDIAN and "
                               "REG_QWORD; give other data as a string, a list of strings "
                               "or { hex = \"...\" }");
        }
    } else if (const toml::node* hex = HexOf(node)) {
        if (!Bytes(*hex, bytes))
            return false;
    } else if (const toml::array* list = node.as_array()) {
        std::vector<std::string> parts;
        for (const toml::node& item : *list) {
            std::string part;
            // Items of a list must be plain strings; hex tables are refused here.
            if (!item.is_string())
                return Fail(&item, std::string("expected a string, found ") + KindName(item));
            if (!Text(item, part))
                return false;
            parts.push_back(part);
        }
        bytes = MultiString(parts);
    } else if (node.is_string()) {
        if (!Text(node, bytes))
            return false;
        // A single string gets one NUL terminator, whatever the value type.
        bytes.push_back('\0');
    } else {
        return Fail(&node, std::string("expected a string, a number, a list of strings or "
                                       "{ hex = \"...\" }, found ") + KindName(node));
    }
    // A failed allocation is an error only when there are bytes to copy.
    if (!buffer.New(static_cast<uint32_t>(bytes.size()), 0) && !bytes.empty())
        return Fail(&node, "out of memory");
    if (!bytes.empty())
        memcpy(buffer.data, bytes.data(), bytes.size());
    return true;
}

bool Compiler::RawRecord(const toml::table& table, int typeId, std::string& bytes,
                         uint32_t* length) {
    std::string raw;
    // A raw record may hold only type, length and raw.
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        if (name == "raw") {
            context_ += ", field raw";
            if (!Bytes(node, raw))
                return false;
        } else if (name == "length") {
            if (!Number(node, length))
                return false;
        } else if (name != "type") {
            return Fail(key.source(), "field " + name + " cannot stand beside raw "
                                      "(a raw record has only type, length and raw)");
        }
    }
    // The type id is read from the base section, as the launcher reads it.
    int inside = 0;
    // raw begins with the base section's length, then the type id byte, as the launcher reads
    // them; with raw 00 00 00 05 07 the id is 7. Shorter raw, or a base length below 5, gives 0.
    if (raw.size() >= 5 && ReadBigEndian32(reinterpret_cast<const unsigned char*>(raw.data())) >= 5)
        inside = static_cast<unsigned char>(raw[4]);
    if (inside != typeId)
        return Fail(table.get("raw"), "type " + std::to_string(typeId) +
                                          " does not match the type id " + std::to_string(inside) +
                                          " inside raw");
    // Without an explicit length the record length is raw plus its own 4 bytes; the limit keeps
    // that within 32 bits. An explicit length is written as given.
    if (!table.get("length")) {
        if (raw.size() > 0xFFFFFFFBull)
            return Fail(table.get("raw"), "raw is too long");
        *length = static_cast<uint32_t>(raw.size() + 4);
    }
    WriteBigEndian32(*length, bytes);
    bytes += raw;
    return true;
}

bool Compiler::Record(const toml::table& table, std::string& bytes, uint32_t* length) {
    const toml::node* typeNode = table.get("type");
    if (!typeNode)
        return Fail(table.source(), "the record has no type");
    int typeId = -1;
    if (const auto* name = typeNode->as_string()) {
        typeId = RecordTypeFromName(name->get());
        if (typeId < 0) {
            std::string known;
            // Lists every id from 1 to 255 that has a name in the error text.
            for (int id = 1; id < 256; ++id) {
                if (const char* n = RecordTypeName(id))
                    known += std::string(known.empty() ? "" : ", ") + n;
            }
            return Fail(typeNode, "unknown record type '" + name->get() + "' (known: " + known +
                                      "; any id 0 to 255 with raw)");
        }
    } else {
        uint32_t id = 0;
        if (!Number(*typeNode, &id))
            return false;
        // The type id is a single byte inside the record, so only 0 to 255 fit.
        if (id > 255)
            return Fail(typeNode, "a type id is one byte (0 to 255)");
        typeId = static_cast<int>(id);
    }
    const char* typeName = RecordTypeName(typeId);
    context_ += std::string(" (") + (typeName ? typeName : "type " + std::to_string(typeId)) + ")";
    // raw overrides the fields for any type, known or not.
    if (table.get("raw"))
        return RawRecord(table, typeId, bytes, length);
    std::unique_ptr<CDeployAction> action = CreateDeployAction(typeId);
    // Without a record class a type can only be given as raw.
    if (!action)
        return Fail(typeNode, "type " + std::to_string(typeId) +
                                  " has no record class; give the record's bytes as raw");
    std::vector<FieldSlot> fields = RecordFields(*action);
    // Each field's context is rebuilt from this, so one field's name never leaks into the next
    // message.
    const std::string recordContext = context_;
    // Numbers first: the value types decide how the data fields read.
    std::string extra, trailing;
    // Pass 0 sets number fields, pass 1 the text, buffer, extra and trailing fields, because Data
    // reads the value type already set; keys may thus appear in any order. Unknown keys fail
    // during pass 0.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto&& [key, node] : table) {
            const std::string name(key.str());
            context_ = recordContext + ", field " + name;
            if (name == "type")
                continue;
            bool foreign = false;
            for (const std::string& other : recordKeys_)
                foreign = foreign || name == other;
            // Keys the caller owns are skipped in both passes.
            if (foreign)
                continue;
            if (name == "extra" || name == "trailing") {
                if (pass == 1 && !Bytes(node, name == "extra" ? extra : trailing))
                    return false;
                continue;
            }
            const FieldSlot* slot = nullptr;
            for (const FieldSlot& f : fields) {
                if (name == f.name)
                    slot = &f;
            }
            if (!slot) {
                std::string known;
                for (const FieldSlot& f : fields)
                    known += std::string(known.empty() ? "" : ", ") + f.name;
                context_ = recordContext;
                return Fail(key.source(), "unknown field '" + name + "' (this type has: " +
                                              known + ", and extra, trailing)");
            }
            // A number field is handled only in pass 0, any other field only in pass 1.
            if ((slot->kind == FIELD_U32) != (pass == 0))
                continue;
            bool ok = true;
            if (slot->kind == FIELD_U32) {
                const NamedValue* names = nullptr;
                size_t count = 0;
                if (name == "rootKey") {
                    names = ROOT_KEY_NAMES;
                    count = ROOT_KEY_NAME_COUNT;
                } else if (name == "valueType" || name == "oldType") {
                    names = VALUE_TYPE_NAMES;
                    count = VALUE_TYPE_NAME_COUNT;
                }
                // A string is looked up among the names; anything else must be a plain number.
                if (names && node.is_string()) {
                    if (!ValueOfName(names, count, node.as_string()->get(), slot->number)) {
                        std::string known;
                        for (size_t i = 0; i < count; ++i)
                            known += std::string(i ? ", " : "") + names[i].name;
                        return Fail(&node, "unknown name '" + node.as_string()->get() +
                                               "' (known: " + known + ", or a number)");
                    }
                } else {
                    ok = Number(node, slot->number);
                }
            } else if (slot->kind == FIELD_TEXT) {
                ok = Text(node, *slot->text);
            } else {
                // The value type comes from pass 0, or from the action's initial value when the
                // table leaves it out.
                ok = Data(node, NumberField(fields, TypeFieldOf(slot->name)), *slot->buffer);
            }
            if (!ok)
                return false;
        }
    }
    context_ = recordContext;
    // Empty means the record would exceed INT_MAX.
    bytes = EncodeRecord(*action, extra, trailing);
    if (bytes.empty())
        return Fail(table.source(), "the record does not fit 2 GB");
    *length = ReadBigEndian32(reinterpret_cast<const unsigned char*>(bytes.data()));
    return true;
}

bool Compiler::Run(const std::string& text, std::string& image) {
    toml::table root;
    if (!ParseToml(text, source_, root, error_))
        return false;
    return RunTable(root, {}, {}, image);
}

bool Compiler::RunTable(const toml::table& root, const std::vector<std::string>& otherKeys,
                        const std::vector<std::string>& recordKeys, std::string& image) {
    // Stored for Record, which runs later for each record.
    recordKeys_ = recordKeys;
    std::string records;
    std::vector<uint32_t> lengths;
    const toml::table* script = nullptr;
    // Checks every top-level key first; keys in otherKeys are left to the caller.
    for (auto&& [key, node] : root) {
        const std::string name(key.str());
        if (name == "script") {
            script = node.as_table();
            if (!script)
                return Fail(&node, "script must be a table: [script]");
        } else if (name != "record") {
            bool other = false;
            for (const std::string& o : otherKeys)
                other = other || name == o;
            if (other)
                continue;
            std::string expected;
            std::vector<std::string> known = otherKeys;
            for (const std::string& o : otherKeys)
                expected += TableForm(o) + ", ";
            known.push_back("script");
            known.push_back("record");
            // Suggests the closest known key, if DidYouMean finds one.
            const std::string hint = DidYouMean(name, known);
            return Fail(key.source(), "unknown key '" + name + "' (expected " + expected +
                                          "[script] or [[record]])" +
                                          (hint.empty() ? "" : ": " + hint));
        }
    }
    if (const toml::node* list = root.get("record")) {
        const toml::array* array = list->as_array();
        // A single [record] table or a plain list is refused.
        if (!array || !array->is_array_of_tables())
            return Fail(list, "did you mean [[record]]? Each record is a [[record]] table");
        size_t index = 0;
        for (const toml::node& item : *array) {
            // Records are numbered from 0, as the dump's comments number them.
            context_ = "record " + std::to_string(index++);
            std::string bytes;
            uint32_t length = 0;
            // is_array_of_tables above ensures each item is a table.
            if (!Record(*item.as_table(), bytes, &length))
                return false;
            records += bytes;
            lengths.push_back(length);
        }
    }
    context_.clear();
    // Default total, which [script] length may override.
    uint32_t total = DefaultTotal(lengths);
    std::string trailing;
    if (script) {
        for (auto&& [key, node] : *script) {
            const std::string name(key.str());
            context_ = "script, field " + name;
            if (name == "length") {
                if (!Number(node, &total))
                    return false;
            } else if (name == "trailing") {
                if (!Bytes(node, trailing))
                    return false;
            } else {
                context_ = "script";
                return Fail(key.source(), "unknown field '" + name + "' (expected length, trailing)");
            }
        }
        context_.clear();
    }
    std::string out;
    WriteBigEndian32(total, out);
    // Header: total length, then record count.
    WriteBigEndian32(static_cast<uint32_t>(lengths.size()), out);
    out += records;
    out += trailing;
    ScriptScan scan;
    // Rescans with the dump's scanner, so an image is written only when the launcher's decoder
    // accepts it.
    ScanScript(reinterpret_cast<const unsigned char*>(out.data()), out.size(), scan);
    if (!scan.loads)
        return Fail(root.source(), "the compiled script would not load: " +
                                       DescribeProblem(scan.problem));
    // image changes only on success.
    image.swap(out);
    return true;
}

}  // namespace

std::string FormatHex(const std::string& bytes) {
    // Lowercase byte pairs separated by spaces: 0a ff for bytes 0x0a and 0xff.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out.push_back(' ');
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool ParseHex(const std::string& hex, std::string& bytes) {
    std::string out;
    int pending = -1;
    // Whitespace is skipped anywhere, even between the two digits of a byte, so "0 a" reads as
    // 0x0a.
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        else
            return false;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<char>((pending << 4) | v));
            pending = -1;
        }
    }
    // An odd digit count fails, and bytes keeps its old content.
    if (pending >= 0)
        return false;
    bytes.swap(out);
    return true;
}

size_t EditDistance(const std::string& a, const std::string& b) {
    // Edit distance with ASCII letters compared case-insensitively, kept in one row; "Scrpt" and
    // "script" are 1 apart.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, the cost of a match or substitution.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const size_t change = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), change);
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool CompileScript(const std::string& text, const std::string& sourceName, std::string& image,
                   std::string& error) {
    // A fresh Compiler per call, so no context or record keys carry over.
    Compiler compiler(sourceName, error);
    return compiler.Run(text, image);
}

std::string QuoteToml(const std::string& utf8) {
    return TomlString(utf8);
}

// For callers that embed the script in a larger TOML file and parse it themselves.
bool CompileScriptTable(const toml::table& root, const std::string& sourceName,
                        const std::vector<std::string>& otherKeys,
                        const std::vector<std::string>& recordKeys, std::string& image,
                        std::string& error) {
    Compiler compiler(sourceName, error);
    return compiler.RunTable(root, otherKeys, recordKeys, image);
}

bool DumpScript(const unsigned char* bytes, size_t size, std::string& text, std::string& error) {
    std::string head;
    std::vector<std::string> records;
    if (!DumpScriptParts(bytes, size, head, records, error))
        return false;
    // The opening line is a comment, so the text compiles unchanged.
    std::string out = "# Deployment script, " + std::to_string(records.size()) +
                      " records, in the order they run.\n" + head;
    for (const std::string& record : records)
        out += record;
    text.swap(out);
    return true;
}

bool DumpScriptParts(const unsigned char* bytes, size_t size, std::string& head,
                     std::vector<std::string>& records, std::string& error) {
    // Dumping fails with the same message the compiler would give for an image that does not load.
    ScriptScan scan;
    ScanScript(bytes, size, scan);
    if (!scan.loads) {
        error = DescribeProblem(scan.problem);
        return false;
    }
    std::string out;
    std::vector<uint32_t> lengths;
    for (const RecordScan& record : scan.records)
        lengths.push_back(record.length);
    // [script] is written only when the header length is not the default or bytes follow the last
    // record.
    if (scan.declaredLength != DefaultTotal(lengths) || !scan.trailing.empty()) {
        out += "\n[script]\n";
        if (scan.declaredLength != DefaultTotal(lengths))
            out += "length = " + std::to_string(scan.declaredLength) + "\n";
        if (!scan.trailing.empty())
            out += "trailing = \"" + FormatHex(scan.trailing) + "\"\n";
    }
    // head and records are replaced only after the image loads.
    head.swap(out);
    records.clear();
    for (size_t i = 0; i < scan.records.size(); ++i) {
        records.emplace_back();
        WriteRecord(scan.records[i], i, records.back());
    }
    return true;
}
