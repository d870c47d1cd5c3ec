/*
 * Tests the binary codec for script records: big-endian scalars, length-prefixed texts and
 * buffers, and objects in which each class level writes its own length-prefixed section inside an
 * overall object length. Base and Derived show the pattern every level follows: call the parent's
 * Decode or Encode first, open a section at the offset it returns, read or write the fields in one
 * fixed order, then close the section so the next level starts after it. Every length counts its
 * own four bytes, so a decoder can skip trailing bytes it does not know and keep constructed
 * values for fields a short section lacks. Failure cases check the -1 result, that the target is
 * left as it was, and, through DecodeTrace, which item and fault a decode stops at.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/GuardedBytes.h"
#include "deploy/Codec.h"
#include "io/DataBuf.h"

namespace {

// Each value is stored as one char, so tables can list bytes such as 0xFF as plain numbers.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// A buffer with no data gives an empty string, whatever its length field says.
std::string BufText(const CDataBuf& buf) {
    return buf.data ? std::string(reinterpret_cast<const char*>(buf.data), buf.length)
                    : std::string();
}

// Two class levels, the way the script records are built: a base level with
// one number and a derived level with a text, a byte and a buffer.
class Base : public CSerializable {
public:
    // The parent's result is the offset where this level's section starts; a negative one is
    // refused by BeginDecodeSection, as SectionCallsRejectBadPositions checks, so a parent failure
    // also ends in -1.
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override {
        int used = CSerializable::Decode(source, available, trace);
        int length = 0;
        int consumed = 0;
        // BeginDecodeSection reads the section length at offset used and counts those four bytes
        // as consumed; each DecodeSectionField then reads its field inside that length.
        if (!BeginDecodeSection(used, &length, &consumed, &source, &available, trace) ||
            !DecodeSectionField(number, length, &consumed, source, available, trace))
            return -1;
        // The result is the offset just past this section, used plus length, however many field
        // bytes were read. For example, used 4 and length 8 give 12, where Derived's section
        // begins.
        return EndDecodeSection(used, length, trace);
    }
    // Mirrors Decode: BeginEncodeSection reserves the four length bytes at offset used and sets
    // length to 4, each field adds its encoded size, and EndEncodeSection receives the finished
    // length.
    int Encode(unsigned char* destination, int available) const override {
        int used = CSerializable::Encode(destination, available);
        int length = 0;
        if (!BeginEncodeSection(used, &length, &destination, &available) ||
            !EncodeSectionField(number, &length, destination, available) ||
            !EndEncodeSection(length, destination))
            return -1;
        // In the nested object, CSerializable's part is the four-byte object length, so this
        // returns 4 + 8 = 12.
        return used + length;
    }
    // Four bytes for the section length plus four for number. This must equal what Encode writes,
    // since EncodeWhole sizes its output from it.
    int GetEncodedSize() const override { return CSerializable::GetEncodedSize() + 4 + 4; }

    uint32_t number = 7;
};

// A second level whose section follows Base's; Decode and Encode must handle its three fields in
// the same order.
class Derived : public Base {
public:
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override {
        int used = Base::Decode(source, available, trace);
        int length = 0;
        int consumed = 0;
        if (!BeginDecodeSection(used, &length, &consumed, &source, &available, trace) ||
            !DecodeSectionField(text, length, &consumed, source, available, trace) ||
            !DecodeSectionField(flag, length, &consumed, source, available, trace) ||
            !DecodeSectionField(blob, length, &consumed, source, available, trace))
            return -1;
        return EndDecodeSection(used, length, trace);
    }
    int Encode(unsigned char* destination, int available) const override {
        int used = Base::Encode(destination, available);
        int length = 0;
        if (!BeginEncodeSection(used, &length, &destination, &available) ||
            !EncodeSectionField(text, &length, destination, available) ||
            !EncodeSectionField(flag, &length, destination, available) ||
            !EncodeSectionField(blob, &length, destination, available) ||
            !EndEncodeSection(length, destination))
            return -1;
        return used + length;
    }
    int GetEncodedSize() const override {
        // Section length, text, one byte for flag, and buffer: for "ab" and two bytes this is 4 +
        // 7 + 1 + 6 = 18.
        return Base::GetEncodedSize() + 4 + TextSize(text) + 1 + BufferSize(blob);
    }

    // A decode keeps these initial values when a section is too short to hold the field, which
    // SectionLengthsDecideWhatIsRead checks as "keep", 9 and an empty blob.
    ScriptText text = "keep";
    uint8_t flag = 9;
    CDataBuf blob;
};

// Encodes into exactly ObjectSize bytes. Any other byte count yields a marker text, so the
// comparison fails visibly instead of passing on zero-filled bytes.
std::string EncodeWhole(const CSerializable& object) {
    std::string out(static_cast<size_t>(ObjectSize(object)), '\0');
    int n = EncodeObject(object, reinterpret_cast<unsigned char*>(&out[0]),
                         static_cast<int>(out.size()));
    return n == static_cast<int>(out.size()) ? out : std::string("encode failed");
}

TEST(Codec, ScalarsAreBigEndianAndBounded) {
    struct Case {
        const char* name;
        uint8_t width;
        uint64_t value;      // for widths 1, 2, 4 and 8
        std::string raw;     // the host bytes, for other widths
        std::string encoded;
    };
    // Widths 1, 2, 4 and 8 are written most significant byte first, e.g. 258 as 01 02. Any other
    // width is copied byte for byte without reordering.
    const Case cases[] = {
        {"u8", 1, 0xAB, "", Bytes({0xAB})},
        {"u16 258", 2, 258, "", Bytes({0x01, 0x02})},
        {"u32 1", 4, 1, "", Bytes({0, 0, 0, 1})},
        {"u32 high bit", 4, 0x80FF0102u, "", Bytes({0x80, 0xFF, 0x01, 0x02})},
        {"u64 1", 8, 1, "", Bytes({0, 0, 0, 0, 0, 0, 0, 1})},
        {"u64 halves", 8, 0x0102030405060708ull, "", Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"odd width 3 copied", 3, 0, Bytes({0x11, 0x22, 0x33}), Bytes({0x11, 0x22, 0x33})},
        {"odd width 5 copied", 5, 0, "abcde", "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char value[8] = {};
        // Using the variable of exactly the case's width means memcpy takes that number's own
        // bytes in host order.
        if (c.raw.empty()) {
            uint8_t u8 = static_cast<uint8_t>(c.value);
            uint16_t u16 = static_cast<uint16_t>(c.value);
            uint32_t u32 = static_cast<uint32_t>(c.value);
            uint64_t u64 = c.value;
            const void* src = c.width == 1 ? static_cast<const void*>(&u8)
                              : c.width == 2 ? static_cast<const void*>(&u16)
                              : c.width == 4 ? static_cast<const void*>(&u32)
                                             : static_cast<const void*>(&u64);
            memcpy(value, src, c.width);
        } else {
            memcpy(value, c.raw.data(), c.width);
        }

        // out holds exactly width bytes, so the encode must fit with no slack.
        GuardedBytes out(c.width);
        ASSERT_EQ(c.width, EncodeScalar(FieldRef(value, c.width), out.data(), out.size()));
        EXPECT_EQ(c.encoded, out.str());

        unsigned char decoded[8] = {};
        GuardedBytes in(c.encoded);
        ASSERT_EQ(c.width, DecodeScalar(FieldRef(decoded, c.width), in.data(), in.size()));
        EXPECT_EQ(0, memcmp(value, decoded, c.width));

        // One byte short, or a negative count: failure, and nothing beyond.
        GuardedBytes shortIn(c.encoded.substr(1));
        // The short input lacks one encoded byte. Both failed decodes target this array and must
        // leave it all zero; a negative available count must be refused outright.
        unsigned char untouched[8] = {};
        EXPECT_EQ(-1, DecodeScalar(FieldRef(untouched, c.width), shortIn.data(), shortIn.size()));
        EXPECT_EQ(-1, DecodeScalar(FieldRef(untouched, c.width), in.data(), -1));
        EXPECT_EQ(-1, EncodeScalar(FieldRef(value, c.width), shortIn.data(), shortIn.size()));
        EXPECT_EQ(0, memcmp(untouched, "\0\0\0\0\0\0\0\0", 8));
    }
}

TEST(Codec, TextDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::string text;  // "keep" = unchanged
        int fault;         // when result is -1
    };
    // Text layout: four big-endian bytes giving the total size including themselves, a kind byte
    // (3 keeps the bytes as stored, 4 is UTF-16LE), then the characters. A total of 5 is an empty
    // text. A total below 5 has no kind byte and leaves the text unchanged. Only the declared
    // total is read, so total 6 over "xyz" gives "x". Fewer than four bytes is DECODE_FAULT_CUT, a
    // total beyond the input (even 0x7FFFFFFF) is PAST_END, and a set high bit is NEGATIVE.
    const Case cases[] = {
        {"ansi", Bytes({0, 0, 0, 8, 3}) + "abc", 8, "abc", 0},
        {"ansi GBK bytes kept", Bytes({0, 0, 0, 7, 3, 0xD5, 0x5C}), 7, "\xD5\x5C", 0},
        {"utf16 A B", Bytes({0, 0, 0, 9, 4, 0x41, 0x00, 0x42, 0x00}), 9, "AB", 0},
        {"utf16 odd byte ignored", Bytes({0, 0, 0, 8, 4, 0x41, 0x00, 0x42}), 8, "A", 0},
        {"total 5 is empty", Bytes({0, 0, 0, 5, 3}), 5, "", 0},
        {"total 4 leaves it", Bytes({0, 0, 0, 4, 3}), 4, "keep", 0},
        {"total 4 any kind", Bytes({0, 0, 0, 4, 9}), 4, "keep", 0},
        {"declared less than present", Bytes({0, 0, 0, 6, 3}) + "xyz", 6, "x", 0},
        {"longer than available", Bytes({0, 0, 0, 9, 3}) + "abc", -1, "keep", DECODE_FAULT_PAST_END},
        {"negative total", Bytes({0xFF, 0xFF, 0xFF, 0xFB, 3}), -1, "keep", DECODE_FAULT_NEGATIVE},
        {"huge total", Bytes({0x7F, 0xFF, 0xFF, 0xFF, 3}) + "abc", -1, "keep", DECODE_FAULT_PAST_END},
        {"unknown kind", Bytes({0, 0, 0, 6, 5}) + "a", -1, "keep", DECODE_FAULT_TEXT_KIND},
        // A total below 5 has no kind byte, so none is looked for.
        {"kind byte missing", Bytes({0, 0, 0, 4}), 4, "keep", 0},
        {"total 0 alone", Bytes({0, 0, 0, 0}), 0, "keep", 0},
        {"kind byte of total 5 cut off", Bytes({0, 0, 0, 5}), -1, "keep", DECODE_FAULT_PAST_END},
        {"length cut", Bytes({0, 0, 0}), -1, "keep", DECODE_FAULT_CUT},
        {"nothing", "", -1, "keep", DECODE_FAULT_CUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBytes in(c.bytes);
        ScriptText text = "keep";
        int fault = 0;
        // The fault code is written through the pointer; successful cases expect it still 0.
        EXPECT_EQ(c.result, DecodeText(text, in.data(), in.size(), &fault));
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(c.fault, fault) << DecodeFaultToString(fault);
    }
}

// A kind-4 text keeps every character, also those GBK lacks, and is
// written back as it was stored; a kind-3 text keeps its bytes.
TEST(Codec, Utf16TextKeepsEveryCharacterAndItsKind) {
    // U+4E2D, 'A', U+AC8C (Korean, not in GBK), U+1F3AE (a surrogate pair).
    const std::string stored = Bytes({0, 0, 0, 15, 4, 0x2D, 0x4E, 0x41, 0x00, 0x8C, 0xAC,
                                      0x3C, 0xD8, 0xAE, 0xDF});
    // Total 15 = 4 length bytes + 1 kind byte + 10 bytes for five UTF-16 units, because the last
    // character takes a surrogate pair.
    GuardedBytes in(stored);
    ScriptText text;
    ASSERT_EQ(15, DecodeText(text, in.data(), in.size()));
    EXPECT_EQ(TEXT_KIND_UTF16, text.kind);
    EXPECT_EQ("\xE4\xB8\xAD" "A" "\xEA\xB2\x8C" "\xF0\x9F\x8E\xAE", std::string(text));
    // The text holds 11 UTF-8 bytes but keeps kind 4, so its size is the stored 15 rather than the
    // 16 a kind-3 text of those bytes would take.
    EXPECT_EQ(15, TextSize(text));
    std::vector<unsigned char> out(15);
    ASSERT_EQ(15, EncodeText(text, out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(stored, std::string(out.begin(), out.end()));

    // An odd last byte is ignored; an unpaired surrogate becomes U+FFFD.
    GuardedBytes odd(Bytes({0, 0, 0, 10, 4, 0x41, 0x00, 0x00, 0xD8, 0x42}));
    // Total 10 gives units 0x0041 and 0xD800 plus a lone 0x42. The unpaired high surrogate turns
    // into U+FFFD and the odd byte is dropped.
    ASSERT_EQ(10, DecodeText(text, odd.data(), odd.size()));
    EXPECT_EQ("A\xEF\xBF\xBD", std::string(text));

    // Kind 3: the stored bytes, whatever they are; assigning a string makes
    // a text kind 3 again.
    GuardedBytes gbk(Bytes({0, 0, 0, 8, 3, 0xD6, 0xD0, 0x81}));
    // The same object, last decoded as kind 4, switches back to kind 3 and holds the bytes without
    // conversion.
    ASSERT_EQ(8, DecodeText(text, gbk.data(), gbk.size()));
    EXPECT_EQ(TEXT_KIND_ANSI, text.kind);
    EXPECT_EQ("\xD6\xD0\x81", std::string(text));
    text = "abc";
    EXPECT_EQ(TEXT_KIND_ANSI, text.kind);
}

// A plain string encodes as kind 3 with total 4 + 1 + 3 = 8; an empty string still takes 5 bytes.
TEST(Codec, TextEncoding) {
    GuardedBytes out(8);
    ASSERT_EQ(8, EncodeText("abc", out.data(), out.size()));
    EXPECT_EQ(Bytes({0, 0, 0, 8, 3}) + "abc", out.str());
    EXPECT_EQ(8, TextSize("abc"));

    GuardedBytes empty(5);
    ASSERT_EQ(5, EncodeText("", empty.data(), empty.size()));
    EXPECT_EQ(Bytes({0, 0, 0, 5, 3}), empty.str());

    // One byte short: failure and nothing written.
    GuardedBytes tooShort(7);
    // A failed encode leaves the destination zero-filled, and a negative count is refused.
    EXPECT_EQ(-1, EncodeText("abc", tooShort.data(), tooShort.size()));
    EXPECT_EQ(std::string(7, '\0'), tooShort.str());
    EXPECT_EQ(-1, EncodeText("", tooShort.data(), -3));
}

// Buffer layout: a four-byte total including itself, then the raw bytes with no kind byte, so
// three bytes give 7.
TEST(Codec, Buffers) {
    CDataBuf buf;
    ASSERT_TRUE(buf.New(3, 0));
    memcpy(buf.data, "\x01\x00\x03", 3);
    GuardedBytes out(7);
    ASSERT_EQ(7, EncodeBuffer(buf, out.data(), out.size()));
    EXPECT_EQ(Bytes({0, 0, 0, 7, 1, 0, 3}), out.str());
    EXPECT_EQ(7, BufferSize(buf));
    GuardedBytes tooShort(6);
    EXPECT_EQ(-1, EncodeBuffer(buf, tooShort.data(), tooShort.size()));

    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::string content;  // "old" = unchanged
        int fault;            // when result is -1
    };
    // Total 4 empties the buffer. Total 3 returns 3 but keeps "old", and every failure also keeps
    // it.
    const Case cases[] = {
        {"three bytes", Bytes({0, 0, 0, 7, 1, 0, 3}), 7, Bytes({1, 0, 3}), 0},
        {"total 4 is empty", Bytes({0, 0, 0, 4}), 4, "", 0},
        {"total 3 leaves it", Bytes({0, 0, 0, 3, 0xEE}), 3, "old", 0},
        {"longer than available", Bytes({0, 0, 0, 8, 1, 2, 3}), -1, "old", DECODE_FAULT_PAST_END},
        {"negative", Bytes({0x80, 0, 0, 0, 1, 2, 3}), -1, "old", DECODE_FAULT_NEGATIVE},
        {"length cut", Bytes({0, 0}), -1, "old", DECODE_FAULT_CUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataBuf decoded;
        ASSERT_TRUE(decoded.New(3, 0));
        memcpy(decoded.data, "old", 3);
        GuardedBytes in(c.bytes);
        int fault = 0;
        EXPECT_EQ(c.result, DecodeBuffer(decoded, in.data(), in.size(), &fault));
        EXPECT_EQ(c.content, BufText(decoded));
        EXPECT_EQ(c.fault, fault) << DecodeFaultToString(fault);
    }

    // An empty buffer round-trips: the encoder writes total 4 for it.
    CDataBuf none;
    // An empty buffer encodes as the bare total 4 and decodes back to length 0.
    GuardedBytes four(4);
    ASSERT_EQ(4, EncodeBuffer(none, four.data(), four.size()));
    CDataBuf back;
    EXPECT_EQ(4, DecodeBuffer(back, four.data(), four.size()));
    EXPECT_EQ(0u, back.length);
}

TEST(Codec, NestedObjectWithTwoSections) {
    Derived object;
    object.number = 0x01020304;
    object.text = "ab";
    object.flag = 0x5C;
    ASSERT_TRUE(object.blob.New(2, 0));
    memcpy(object.blob.data, "\xFF\x00", 2);

    // Object length 30 = 4 for itself + 8 for the base section + 18 for the derived section; each
    // section length also counts its own four bytes.
    const std::string expected = Bytes({0, 0, 0, 30,              // object length
                                        0, 0, 0, 8, 1, 2, 3, 4,   // base section
                                        0, 0, 0, 18,              // derived section
                                        0, 0, 0, 7, 3, 'a', 'b',  // text
                                        0x5C,                     // byte
                                        0, 0, 0, 6, 0xFF, 0x00}); // buffer
    ASSERT_EQ(30, ObjectSize(object));
    ASSERT_EQ(expected, EncodeWhole(object));

    Derived decoded;
    GuardedBytes in(expected);
    // decoded starts from its constructed values, so each checked field must have come from the
    // bytes.
    ASSERT_EQ(30, DecodeObject(decoded, in.data(), in.size()));
    EXPECT_EQ(0x01020304u, decoded.number);
    EXPECT_EQ("ab", decoded.text);
    EXPECT_EQ(0x5C, decoded.flag);
    EXPECT_EQ(Bytes({0xFF, 0}), BufText(decoded.blob));
}

// Each case wraps one derived section after a base section holding 42. objectLength is written in
// front and is what DecodeObject returns on success, even when the sections end earlier and the
// remaining bytes are skipped.
TEST(Codec, SectionLengthsDecideWhatIsRead) {
    // The derived section of an encoded object, rewritten for each case.
    const std::string head = Bytes({0, 0, 0, 8, 0, 0, 0, 42});
    struct Case {
        const char* name;
        std::string section;  // after the base section
        int objectLength;     // declared for the whole object
        int result;
        std::string text;
        int flag;
        uint32_t blobLength;
    };
    // Worked sizes: "only the text" is 4 + 5 for the empty text = 9, in an object of 4 + 8 + 9 =
    // 21, so flag and blob keep 9 and 0. The newer writer's section is 4 + 6 + 1 + 4 + 4 unknown
    // bytes = 19. "field runs past" declares a 6-byte text, but only its kind byte lies inside the
    // 21-byte object.
    const Case cases[] = {
        {"length 4: every field constructed", Bytes({0, 0, 0, 4}), 16, 16, "keep", 9, 0},
        {"only the text", Bytes({0, 0, 0, 9, 0, 0, 0, 5, 3}), 21, 21, "", 9, 0},
        {"newer writer's extra field skipped",
         Bytes({0, 0, 0, 19, 0, 0, 0, 6, 3, 'z', 1, 0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF}), 31, 31,
         "z", 1, 0},
        {"record longer than its sections",
         Bytes({0, 0, 0, 4, 0xAA, 0xBB, 0xCC}), 19, 19, "keep", 9, 0},
        {"negative section", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 16, -1, "keep", 9, 0},
        // The text would end in the next record's bytes.
        {"field runs past the object", Bytes({0, 0, 0, 10, 0, 0, 0, 6, 3}), 21, -1, "", 9, 0},
        {"object length below 4", Bytes({0, 0, 0, 4}), 3, -1, "keep", 9, 0},
        {"negative object length", Bytes({0, 0, 0, 4}), -4, -1, "keep", 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Bytes({(c.objectLength >> 24) & 0xFF, (c.objectLength >> 16) & 0xFF,
                                   (c.objectLength >> 8) & 0xFF, c.objectLength & 0xFF}) +
                            head + c.section;
        // A following record's bytes, never to be read as part of this one.
        bytes += "q" + Bytes({0, 0, 0, 5, 3});
        GuardedBytes in(bytes);
        Derived decoded;
        EXPECT_EQ(c.result, DecodeObject(decoded, in.data(), in.size()));
        // Fields are checked only after successful decodes.
        if (c.result < 0)
            continue;
        EXPECT_EQ(42u, decoded.number);
        EXPECT_EQ(c.text, decoded.text);
        EXPECT_EQ(c.flag, decoded.flag);
        EXPECT_EQ(c.blobLength, decoded.blob.length);
    }
}

TEST(Codec, TraceShowsEachItemAndTheOneADecodeStopsAt) {
    Derived object;
    object.text = "ab";
    ASSERT_TRUE(object.blob.New(2, 1));
    const std::string good = EncodeWhole(object);  // 30 bytes, as in NestedObjectWithTwoSections
    {
        GuardedBytes in(good);
        // The trace is given the input's start, and item offsets are measured from it.
        DecodeTrace trace(in.data());
        Derived decoded;
        ASSERT_EQ(30, DecodeObject(decoded, in.data(), in.size(), &trace));
        EXPECT_EQ(nullptr, trace.Fault());
        struct Expected {
            int type, section, field;
            long long offset;
            int length, textKind;
        };
        // Items come in read order: the object, then each section followed by its fields. Indexes
        // count from 0, with -1 where they do not apply, and textKind is set only on the text
        // field.
        const Expected items[] = {
            {TRACE_OBJECT, -1, -1, 0, 30, 0},  {TRACE_SECTION, 0, -1, 4, 8, 0},
            {TRACE_FIELD, 0, 0, 8, 4, 0},      {TRACE_SECTION, 1, -1, 12, 18, 0},
            {TRACE_FIELD, 1, 0, 16, 7, 3},     {TRACE_FIELD, 1, 1, 23, 1, 0},
            {TRACE_FIELD, 1, 2, 24, 6, 0},
        };
        ASSERT_EQ(sizeof(items) / sizeof(items[0]), trace.items.size());
        for (size_t i = 0; i < trace.items.size(); ++i) {
            SCOPED_TRACE(i);
            const DecodeTrace::Item& item = trace.items[i];
            EXPECT_EQ(items[i].type, item.type);
            EXPECT_EQ(items[i].section, item.section);
            EXPECT_EQ(items[i].field, item.field);
            EXPECT_EQ(items[i].offset, item.offset);
            EXPECT_EQ(items[i].length, item.length);
            EXPECT_EQ(items[i].textKind, item.textKind);
            EXPECT_TRUE(item.present);
        }
    }

    // Copies the good encoding with bytes overwritten at offset at, so one length or kind can be
    // corrupted at a time.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string changed = good;
        changed.replace(at, bytes.size(), bytes);
        return changed;
    };
    struct Case {
        const char* name;
        std::string bytes;
        int type, section, field, fault;
        long long offset;
    };
    // A base section length of 40 is not reported on that section. The fault lands on the derived
    // section, which would start at 4 + 40 = 44, past the 30-byte object. A text total of 15 at
    // offset 16 reaches 31, one byte past the object. A bad kind byte is reported at the text's
    // offset 16, not at byte 20.
    const Case cases[] = {
        {"object length cut", Bytes({0, 0, 0}), TRACE_OBJECT, -1, -1, DECODE_FAULT_CUT, 0},
        {"object length 3", with(0, Bytes({0, 0, 0, 3})), TRACE_OBJECT, -1, -1, DECODE_FAULT_BELOW_4, 0},
        {"base section past the object", with(4, Bytes({0, 0, 0, 40})), TRACE_SECTION, 1, -1, DECODE_FAULT_PAST_END, 44},
        {"derived section negative", with(12, Bytes({0xFF, 0, 0, 0})), TRACE_SECTION, 1, -1, DECODE_FAULT_NEGATIVE, 12},
        {"derived section overflows", with(12, Bytes({0x7F, 0xFF, 0xFF, 0xFF})), TRACE_SECTION, 1, -1, DECODE_FAULT_OVERFLOW, 12},
        {"text one byte past the object", with(16, Bytes({0, 0, 0, 15})), TRACE_FIELD, 1, 0, DECODE_FAULT_PAST_END, 16},
        {"text kind 5", with(20, Bytes({5})), TRACE_FIELD, 1, 0, DECODE_FAULT_TEXT_KIND, 16},
        {"buffer negative", with(24, Bytes({0x80, 0, 0, 0})), TRACE_FIELD, 1, 2, DECODE_FAULT_NEGATIVE, 24},
        {"object cut inside the number", good.substr(0, 10), TRACE_FIELD, 0, 0, DECODE_FAULT_CUT, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBytes in(c.bytes);
        Derived untraced;
        // Decodes once without a trace, so the traced run can be shown to reach the same verdict.
        const int verdict = DecodeObject(untraced, in.data(), in.size());
        DecodeTrace trace(in.data());
        Derived decoded;
        EXPECT_EQ(verdict, DecodeObject(decoded, in.data(), in.size(), &trace));
        EXPECT_EQ(-1, verdict);
        // Fault gives the item where decoding stopped; it is null after a success, as checked
        // above.
        const DecodeTrace::Item* fault = trace.Fault();
        ASSERT_NE(nullptr, fault);
        EXPECT_EQ(c.type, fault->type);
        EXPECT_EQ(c.section, fault->section);
        EXPECT_EQ(c.field, fault->field);
        EXPECT_EQ(c.fault, fault->fault) << DecodeFaultToString(fault->fault);
        EXPECT_EQ(c.offset, fault->offset);
    }
}

// Every strict prefix of the encoding must fail to decode, and encoding into any smaller
// destination must fail.
TEST(Codec, EveryCutObjectFailsWithinItsBytes) {
    Derived object;
    object.text = "\xD3\xCE\xCF\xB7";
    ASSERT_TRUE(object.blob.New(5, 1));
    const std::string whole = EncodeWhole(object);
    ASSERT_EQ(static_cast<size_t>(ObjectSize(object)), whole.size());
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        GuardedBytes in(whole.substr(0, cut));
        Derived decoded;
        EXPECT_EQ(-1, DecodeObject(decoded, in.data(), in.size()));

        GuardedBytes out(cut);
        EXPECT_EQ(-1, EncodeObject(object, out.data(), out.size()));
    }
    Derived decoded;
    GuardedBytes in(whole);
    // A negative available count fails even when the full bytes are present.
    EXPECT_EQ(-1, DecodeObject(decoded, in.data(), -1));
    EXPECT_EQ(static_cast<int>(whole.size()), DecodeObject(decoded, in.data(), in.size()));
}

TEST(Codec, SectionCallsRejectBadPositions) {
    GuardedBytes in(Bytes({0, 0, 0, 4}));
    const unsigned char* source = in.data();
    int available = in.size();
    int length = -5;
    int consumed = -5;
    // BeginDecodeSection refuses a negative offset and one past the four available bytes. At
    // offset 0 it reads length 4 and counts those bytes as consumed.
    EXPECT_FALSE(BeginDecodeSection(-1, &length, &consumed, &source, &available, nullptr));
    EXPECT_FALSE(BeginDecodeSection(5, &length, &consumed, &source, &available, nullptr));
    EXPECT_TRUE(BeginDecodeSection(0, &length, &consumed, &source, &available, nullptr));
    EXPECT_EQ(4, length);
    EXPECT_EQ(4, consumed);

    struct EncodeCase {
        int usedBefore;
        bool ok;
    };
    // The offset must be non-negative and leave four bytes for the length. With 4 available,
    // offsets 1 and 5 fail and only 0 succeeds.
    for (const EncodeCase& c : {EncodeCase{-1, false}, EncodeCase{1, false}, EncodeCase{5, false},
                                EncodeCase{0, true}}) {
        SCOPED_TRACE(c.usedBefore);
        unsigned char* destination = in.data();
        available = in.size();
        EXPECT_EQ(c.ok, BeginEncodeSection(c.usedBefore, &length, &destination, &available));
        if (!c.ok)
            continue;
        EXPECT_EQ(4, length);
        // No room behind the reserved length.
        EXPECT_FALSE(EncodeSectionField(std::string("x"), &length, destination, available));
        // A failed field leaves the section length unchanged.
        EXPECT_EQ(4, length);
    }

    // AddLengths gives -1 when a part is negative or the sum would pass 0x7FFFFFFF; 0x7FFFFFF0 +
    // 0xF is exactly the largest int.
    EXPECT_EQ(-1, AddLengths(0x7FFFFFF0, 0x10));
    EXPECT_EQ(-1, AddLengths(-1, 4));
    EXPECT_EQ(0x7FFFFFFF, AddLengths(0x7FFFFFF0, 0xF));
}

}  // namespace
