// The text form: dump then compile gives the same bytes for every record
// type and the format's edge cases; compile writes the format's own byte
// examples; bad text is refused with its place, record and field.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ToolRun.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"

using namespace tooltest;

namespace {

// Owning list of records, the form that ImageOf takes.
typedef std::vector<std::unique_ptr<CDeployAction>> Actions;

// Compiles under the name t.toml, which the error tests expect at the front of a place; a failure
// fails the test and prints the error and the text.
std::string Compile(const std::string& text) {
    std::string image, error;
    EXPECT_TRUE(CompileScript(text, "t.toml", image, error)) << error << "\n" << text;
    return image;
}

// Expects compilation to fail and returns the message for substring checks.
std::string CompileError(const std::string& text) {
    std::string image, error;
    EXPECT_FALSE(CompileScript(text, "t.toml", image, error)) << text;
    return error;
}

std::string Dump(const std::string& image) {
    std::string text, error;
    EXPECT_TRUE(DumpScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(),
                           text, error))
        << error;
    return text;
}

// Dump, then compile the dump: the bytes must come back unchanged.
void ExpectRoundTrip(const std::string& image, const std::string& label) {
    // Hex strings are compared so that a mismatch prints both byte sequences readably; the dump
    // compiles under the name dump.toml.
    const std::string text = Dump(image);
    std::string again, error;
    ASSERT_TRUE(CompileScript(text, "dump.toml", again, error)) << label << ": " << error << "\n"
                                                                << text;
    EXPECT_EQ(FormatHex(again), FormatHex(image)) << label << "\n" << text;
}

std::unique_ptr<CDeployAction> Make(int type) {
    return CreateDeployAction(type);
}

// Key path and value name are fixed, so cases differ only in root key, value type and data.
std::unique_ptr<CDeployAction> RegValue(uint32_t root, uint32_t type, const std::string& data) {
    auto action = std::make_unique<CRegValueAction>();
    action->rootKey = root;
    action->keyPath = "Software\\Lorn";
    action->valueName = "V";
    action->valueType = type;
    SetData(action->valueData, data);
    return action;
}

// Every field of every record type set to something of its own.
Actions EveryTypeFilled() {
    // Type ids 1 to 12 are tried; an id with no record class gives null and is skipped.
    Actions actions;
    for (int type = 1; type <= 12; ++type) {
        std::unique_ptr<CDeployAction> action = CreateDeployAction(type);
        if (!action)
            continue;
        // n counts fields from 1, so each number is unique within a record: type 9's second field
        // gets 9002; texts and buffers carry the field name and type id, such as C:\keyPath-1, so
        // a value landing in the wrong field changes the bytes.
        int n = 0;
        for (const FieldSlot& field : RecordFields(*action)) {
            ++n;
            const std::string value = std::string(field.name) + "-" + std::to_string(type);
            if (field.kind == FIELD_U32)
                *field.number = static_cast<uint32_t>(type * 1000 + n);
            else if (field.kind == FIELD_TEXT)
                *field.text = "C:\\" + value;
            else
                SetData(*field.buffer, value);
        }
        actions.push_back(std::move(action));
    }
    return actions;
}

TEST(TextForm, EveryRecordTypeRoundTripsWithEveryFieldByName) {
    const std::string image = ImageOf(EveryTypeFilled());
    ExpectRoundTrip(image, "every type");
    // Besides the round trip, the dump must name each record type in quotes and start a line with
    // each field's name.
    const std::string text = Dump(image);
    for (int type = 1; type <= 12; ++type) {
        std::unique_ptr<CDeployAction> action = CreateDeployAction(type);
        if (!action)
            continue;
        EXPECT_NE(text.find(std::string("type = \"") + RecordTypeName(type) + "\""),
                  std::string::npos);
        for (const FieldSlot& field : RecordFields(*action))
            EXPECT_NE(text.find(std::string("\n") + field.name + " = "), std::string::npos)
                << field.name;
    }
    // Texts keep their Windows paths readable.
    EXPECT_NE(text.find("keyPath = 'C:\\keyPath-1'"), std::string::npos) << text;
}

TEST(TextForm, EdgeCasesRoundTrip) {
    const uint32_t hkcu = 0x80000001u;
    struct Case {
        const char* label;
        std::function<std::string()> image;
    };
    // 70000 bytes is more than 0xFFFF.
    const std::string longText(70000, 'x');
    const std::string gbkBackslash = "\xD5\x5C\\\xD5\x5C";  // 誠\誠: trail bytes of 0x5C
    auto one = [](std::unique_ptr<CDeployAction> a) {
        Actions actions;
        actions.push_back(std::move(a));
        return ImageOf(std::move(actions));
    };
    // Sets the record's last field through its text pointer, so this is used only with types whose
    // last field is text.
    auto text = [&](int type, const std::string& value) {
        auto action = Make(type);
        *RecordFields(*action).back().text = value;
        return one(std::move(action));
    };
    // A Service record with only its name and dependencies set, for dependencies that hold NUL
    // bytes.
    auto service = [&](const std::string& deps) {
        auto s = std::make_unique<CServiceAction>();
        s->serviceName = "Svc";
        s->dependencies = deps;
        return one(std::move(s));
    };
    // Many cases hold data that does not fit its value type's usual shape, such as a 3-byte
    // REG_DWORD, REG_SZ without a NUL, or unnamed type 99 or root key; each must still come back
    // byte for byte.
    const Case cases[] = {
        {"no records", [] { return ImageOf(Actions()); }},
        {"constructed records of every type",
         [] {
             Actions a;
             for (int type = 1; type <= 12; ++type)
                 if (auto action = CreateDeployAction(type))
                     a.push_back(std::move(action));
             return ImageOf(std::move(a));
         }},
        {"long text", [&] { return text(ACTION_DIRECTORY, longText); }},
        {"long buffer", [&] { return one(RegValue(hkcu, 3, longText)); }},
        {"GBK text with trail bytes of 0x5C", [&] { return text(ACTION_FILE, gbkBackslash); }},
        {"GBK string value", [&] { return one(RegValue(hkcu, 1, gbkBackslash + '\0')); }},
        {"bytes that are no GBK text", [&] { return text(ACTION_FILE, "a\xFF\x81"); }},
        {"text with a quote and control characters", [&] { return text(ACTION_FILE, "it's\t\r\n\x7F\"\\"); }},
        {"dependencies separated by NUL", [&] { return service(std::string("A\0B\0", 4)); }},
        {"text that is NUL alone", [&] { return service(std::string(1, '\0')); }},
        {"REG_SZ without its NUL", [&] { return one(RegValue(hkcu, 1, "abc")); }},
        {"REG_SZ with a NUL inside", [&] { return one(RegValue(hkcu, 1, std::string("a\0b\0", 4))); }},
        {"REG_EXPAND_SZ", [&] { return one(RegValue(hkcu, 2, std::string("%WorkPath%\\x\0", 13))); }},
        {"REG_MULTI_SZ", [&] { return one(RegValue(hkcu, 7, std::string("a\0\xD5\x5C\0\0", 6))); }},
        {"REG_MULTI_SZ empty", [&] { return one(RegValue(hkcu, 7, std::string(1, '\0'))); }},
        {"REG_MULTI_SZ with an empty string", [&] { return one(RegValue(hkcu, 7, std::string("a\0\0\0", 4))); }},
        {"REG_DWORD", [&] { return one(RegValue(hkcu, 4, "\x78\x56\x34\x12")); }},
        {"REG_DWORD of 3 bytes", [&] { return one(RegValue(hkcu, 4, "\x01\x02\x03")); }},
        {"REG_DWORD_BIG_ENDIAN", [&] { return one(RegValue(hkcu, 5, "\xFF\x00\x00\x01")); }},
        {"REG_QWORD", [&] { return one(RegValue(hkcu, 11, "\x01\x02\x03\x04\x05\x06\x07\x08")); }},
        {"REG_QWORD above 2^63", [&] { return one(RegValue(hkcu, 11, "\0\0\0\0\0\0\0\x80")); }},
        {"REG_BINARY empty", [&] { return one(RegValue(hkcu, 3, "")); }},
        {"REG_NONE", [&] { return one(RegValue(hkcu, 0, "\x00\x01")); }},
        {"value type without name", [&] { return one(RegValue(hkcu, 99, "zz")); }},
        {"root key without name", [&] { return one(RegValue(0x12345678u, 1, std::string("a\0", 2))); }},
    };
    for (const Case& c : cases)
        ExpectRoundTrip(c.image(), c.label);

    // Every root key and value type by its name.
    for (size_t i = 0; i < ROOT_KEY_NAME_COUNT; ++i)
        ExpectRoundTrip(one(RegValue(ROOT_KEY_NAMES[i].value, 1, std::string("x\0", 2))),
                        ROOT_KEY_NAMES[i].name);
    // oldType and oldData are set too, so each named type is checked in both type fields.
    for (size_t i = 0; i < VALUE_TYPE_NAME_COUNT; ++i) {
        auto action = RegValue(hkcu, VALUE_TYPE_NAMES[i].value, "\x01\x02\x03\x04");
        static_cast<CRegValueAction&>(*action).oldType = VALUE_TYPE_NAMES[i].value;
        SetData(static_cast<CRegValueAction&>(*action).oldData, std::string("old\0", 4));
        ExpectRoundTrip(one(std::move(action)), VALUE_TYPE_NAMES[i].name);
    }
}

// Records the encoder never writes but the launcher loads.
TEST(TextForm, RecordsTheLauncherStepsOverOrReadsPartlyRoundTrip) {
    // The Directory record from the byte example below: total length, a base section of length 5
    // with type byte 9, then a body section of length 13.
    auto dir = Make(ACTION_DIRECTORY);
    static_cast<CDirectoryAction&>(*dir).path = "D:\\A";
    const std::string record = RecordBytes(*dir);  // 22 bytes
    // Replaces the record's first four bytes, its big-endian total length, and keeps the rest.
    auto withLength = [](std::string bytes, uint32_t length) {
        std::string head;
        WriteBigEndian32(length, head);
        return head + bytes.substr(4);
    };
    // Total length 9 = 4 + the 5-byte base section, which is its own length word plus type byte 7.
    std::string unknown;  // type 7, base section only
    WriteBigEndian32(9, unknown);
    WriteBigEndian32(5, unknown);
    unknown.push_back(7);
    // The first 9 bytes are the Directory record's length, base section and type; the new 13-byte
    // body follows, and the total is recomputed as 9 + 13 = 22.
    std::string utf16 = record.substr(0, 9);  // a body with the kind-4 text "AB"
    WriteBigEndian32(13, utf16);
    WriteBigEndian32(9, utf16);
    utf16 += std::string("\x04\x41\x00\x42\x00", 5);
    utf16 = withLength(utf16, static_cast<uint32_t>(utf16.size()));
    // A length of 4 covers nothing but the body's own length word, so the total becomes 9 + 4 =
    // 13.
    std::string shortBody = record.substr(0, 9);  // body section of length 4
    WriteBigEndian32(4, shortBody);
    shortBody = withLength(shortBody, 13);
    std::string extraInBody = record + "\xAA\xBB";
    // Byte 12 is the low byte of the body length at bytes 9 to 12, raised from 13 to 15 to take in
    // the two added bytes; the total grows from 22 to 24.
    extraInBody[12] = 0x0F;  // body section length 13 + 2
    extraInBody = withLength(extraInBody, 24);

    struct Case {
        const char* label;
        std::string image;
        const char* inDump;
    };
    // ImageAround's second argument matches the number of records in the bytes; inDump is text the
    // dump must contain for that case.
    const Case cases[] = {
        {"unknown type id", ImageAround(unknown + record, 2), "type = 7\n"},
        {"type 0", ImageAround(std::string("\x00\x00\x00\x09\x00\x00\x00\x05\x00", 9), 1), "type = 0\n"},
        {"kind-4 text", ImageAround(utf16, 1), "raw = "},
        {"body shorter than its fields", ImageAround(shortBody, 1), "raw = "},
        {"bytes behind the body's fields", ImageAround(extraInBody, 1), "extra = \"aa bb\""},
        {"bytes behind the body", ImageAround(withLength(record + "\x01", 23), 1), "trailing = \"01\""},
        {"bytes behind the last record", ImageAround(record, 1) + "\x11\x22", "[script]"},
        {"total length not the file size", std::string("\x00\x00\x10\x00", 4) + ImageAround(record, 1).substr(4), "length = 4096"},
        {"last record runs past the end", ImageAround(withLength(record, 40), 1), "length = 40"},
    };
    // Each malformed image must still dump, and compile back to the same bytes.
    for (const Case& c : cases) {
        ExpectRoundTrip(c.image, c.label);
        EXPECT_NE(Dump(c.image).find(c.inDump), std::string::npos) << c.label << "\n" << Dump(c.image);
    }
}

TEST(TextForm, CompileWritesTheFormatsByteExamples) {
    // An empty script is eight bytes: total length 8 and record count 0; one 22-byte record makes
    // 8 + 22 = 0x1E with count 1.
    EXPECT_EQ(FormatHex(Compile("")), "00 00 00 08 00 00 00 00");
    // A TOML literal string, so the backslash in D:\A stands as written.
    const std::string image = Compile("[[record]]\ntype = \"Directory\"\npath = 'D:\\A'\n");
    EXPECT_EQ(FormatHex(image),
              "00 00 00 1e 00 00 00 01 "
              "00 00 00 16 00 00 00 05 09 00 00 00 0d 00 00 00 09 03 44 3a 5c 41");
    // The same record by its type id, and as raw bytes.
    EXPECT_EQ(Compile("[[record]]\ntype = 9\npath = 'D:\\A'\n"), image);
    // raw holds the record from its base section on; compile adds the leading total length, so 18
    // + 4 = 22 bytes. The spaces only group digits.
    EXPECT_EQ(Compile("[[record]]\ntype = 9\nraw = '00000005 09 0000000d 00000009 03 443a5c41'\n"),
              image);
}

TEST(TextForm, CompileTypesValueDataByItsForm) {
    struct Case {
        const char* fields;
        const char* data;  // hex of valueData
    };
    // String types get a NUL terminator, so '' becomes 00; REG_MULTI_SZ ends each string with NUL
    // plus one more, and an empty list is a single 00; REG_DWORD is 4 bytes low first, the
    // big-endian type high first, REG_QWORD 8 bytes (258 = 0x102 gives 02 01 00 ...); a type
    // without valueData gives empty data.
    const Case cases[] = {
        {"valueType = 'REG_SZ'\nvalueData = 'C:\\x'", "43 3a 5c 78 00"},
        {"valueType = 'REG_SZ'\nvalueData = '中文誠'", "d6 d0 ce c4 d5 5c 00"},
        {"valueType = 'REG_EXPAND_SZ'\nvalueData = ''", "00"},
        {"valueType = 'REG_MULTI_SZ'\nvalueData = ['a', 'bc']", "61 00 62 63 00 00"},
        {"valueType = 'REG_MULTI_SZ'\nvalueData = []", "00"},
        {"valueType = 'REG_DWORD'\nvalueData = 0x12345678", "78 56 34 12"},
        {"valueType = 'REG_DWORD_LITTLE_ENDIAN'\nvalueData = 1", "01 00 00 00"},
        {"valueType = 'REG_DWORD_BIG_ENDIAN'\nvalueData = 1", "00 00 00 01"},
        {"valueType = 'REG_QWORD'\nvalueData = 258", "02 01 00 00 00 00 00 00"},
        {"valueType = 'REG_BINARY'\nvalueData = { hex = 'DEAD beef' }", "de ad be ef"},
        {"valueType = 3", ""},
        {"valueType = 4\nvalueData = 4294967295", "ff ff ff ff"},
    };
    // Each case compiles a HKLM RegValue record, scans the image back and compares only
    // valueData's bytes.
    for (const Case& c : cases) {
        const std::string image =
            Compile(std::string("[[record]]\ntype = 'RegValue'\nrootKey = 'HKLM'\n") + c.fields);
        ScriptScan scan;
        ScanScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), scan);
        ASSERT_EQ(scan.records.size(), 1u) << c.fields;
        const auto& value = static_cast<const CRegValueAction&>(*scan.records[0].action);
        EXPECT_EQ(value.rootKey, 0x80000002u);
        EXPECT_EQ(FormatHex(std::string(reinterpret_cast<const char*>(value.valueData.data),
                                        value.valueData.length)),
                  c.data)
            << c.fields;
    }
}

TEST(TextForm, RootKeysByLongNameShortNameOrNumber) {
    // 2147483649 is 0x80000001 in decimal; all four spellings must produce the same bytes.
    for (const char* root : {"'HKEY_CURRENT_USER'", "'HKCU'", "0x80000001", "2147483649"}) {
        const std::string image =
            Compile(std::string("[[record]]\ntype = 'RegKey'\nkeyPath = 'K'\nrootKey = ") + root);
        // Offset 21 = 8 image header + 4 record length + 4 base length + 1 type + 4 body length,
        // the first body bytes, where rootKey is expected.
        EXPECT_EQ(FormatHex(image.substr(21, 4)), "80 00 00 01") << root;
    }
}

TEST(TextForm, CompileRefusesBadTextWithPlaceRecordAndField) {
    struct Case {
        const char* text;
        std::vector<const char*> inError;
    };
    // Messages count records from 0, so the second record is record 1; places read file:line or
    // file:line:column; unknown names come with a suggestion such as RegValue, path or HKLM;
    // characters compile cannot encode are named by code point.
    const Case cases[] = {
        {"[[record]\ntype = 'File'", {"t.toml:1:"}},
        {"[[record]]\ntype = 'File'\npath = 'a'\n[[record]]\ntype = 'RegKey'\nrootKey = true",
         {"t.toml:6:", "record 1 (RegKey), field rootKey", "expected a number, found true or false"}},
        {"[[record]]\ntype = 'File'\npath = 3", {"record 0 (File), field path", "found a number"}},
        {"[[record]]\ntype = 'Registry'", {"unknown record type 'Registry'", "RegValue"}},
        {"[[record]]\npath = 'a'", {"record 0", "has no type"}},
        {"[[record]]\ntype = 7", {"type 7 has no record class", "raw"}},
        {"[[record]]\ntype = 300\nraw = ''", {"one byte"}},
        {"[[record]]\ntype = 'File'\npath = 'a😀b'", {"t.toml:3:", "record 0 (File), field path", "U+1F600"}},
        {"[[record]]\ntype = 'RegValue'\nvalueType = 'REG_SZ'\nvalueData = ['ก']", {"field valueData", "U+0E01"}},
        {"[[record]]\ntype = 'File'\npaht = 'a'", {"unknown field 'paht'", "path"}},
        {"[[record]]\ntype = 'RegKey'\nrootKey = 'HKEY_LOCAL'", {"unknown name 'HKEY_LOCAL'", "HKLM"}},
        {"[[record]]\ntype = 'RegValue'\nvalueType = 'REG_TEXT'", {"unknown name 'REG_TEXT'"}},
        {"[[record]]\ntype = 'RegKey'\nrootKey = 4294967296", {"does not fit 32 bits"}},
        {"[[record]]\ntype = 'Service'\nstartType = -1", {"field startType", "does not fit 32 bits"}},
        {"[[record]]\ntype = 'RegValue'\nvalueType = 'REG_SZ'\nvalueData = 5", {"a number fits only REG_DWORD"}},
        {"[[record]]\ntype = 'RegValue'\nvalueData = { hex = 'abc' }", {"field valueData", "not hex bytes"}},
        {"[[record]]\ntype = 'File'\npath = 'a'\nraw = '00'", {"cannot stand beside raw"}},
        {"[[record]]\ntype = 9\nraw = '00000005 07'", {"does not match the type id 7"}},
        {"[[record]]\ntype = 0\nraw = 'ff'", {"would not load", "record 0"}},
        {"[[record]]\ntype = 'File'\nextra = 'zz'", {"field extra", "not hex bytes"}},
        {"version = 2", {"unknown key 'version'"}},
        {"record = 5", {"[[record]]"}},
        {"[[records]]\ntype = 'File'", {"t.toml:1:3: unknown key 'records'", "did you mean [[record]]?"}},
        {"[record]\ntype = 'File'", {"t.toml:1:1: did you mean [[record]]?"}},
        {"[script]\ncount = 2", {"script", "unknown field 'count'"}},
    };
    // Each listed piece must appear somewhere in the message; order and any other text are free.
    for (const Case& c : cases) {
        const std::string error = CompileError(c.text);
        for (const char* part : c.inError)
            EXPECT_NE(error.find(part), std::string::npos) << c.text << "\n-> " << error;
    }
}

TEST(TextForm, HexAcceptsSpacesAndRefusesOtherText) {
    std::string bytes;
    // Whitespace between byte pairs is allowed; an odd digit count, a non-hex digit, a 0x prefix
    // or a comma is refused.
    EXPECT_TRUE(ParseHex(" 0a\tFF 5c ", bytes));
    EXPECT_EQ(bytes, "\x0a\xff\x5c");
    for (const char* bad : {"a", "0g", "0x10", "12,34"})
        EXPECT_FALSE(ParseHex(bad, bytes)) << bad;
    // FormatHex writes lowercase pairs separated by single spaces, the form the other tests
    // compare.
    EXPECT_EQ(FormatHex(std::string("\x00\x5c\xff", 3)), "00 5c ff");
}

}  // namespace
