// Big-endian field codec for serialisable objects.
//
// Encoded forms; every length counts the whole form, its own 4 bytes
// included, and is a signed 32-bit big-endian integer:
//   scalar   width bytes, big-endian for widths 2, 4 and 8, any other width
//            copied byte for byte
//   text     length; kind (TextKind, 1 byte); length - 5 content bytes, no NUL
//   buffer   length; length - 4 raw bytes
//   object   length; the object's own encoding
//   section  length; the section's fields in declaration order
//
// A serialisable class owns one section per class level: the base level's
// section comes first and each derived level appends its own. A reader stops
// at the declared section length: fields it knows but the section lacks keep
// their constructed values, fields behind the ones it knows are skipped.
//
// Item operations return the bytes they account for, or -1. Section
// operations return true to go on. Nothing here reads or writes outside
// [source, source + available), whatever the lengths inside say.
// Decoding takes an optional trace (DecodeTrace) that records each item and
// the one a failure stops at; the verdict is the same with or without it.
// No Win32 here: the codec also builds natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDataBuf;
struct DecodeTrace;

enum TextKind {
    TEXT_KIND_ANSI = 3,   // GBK (code page 936) bytes, as they are
    TEXT_KIND_UTF16 = 4,  // UTF-16 code units, little-endian, never swapped
};

// A text as a script stores it. Kind 3 holds the stored GBK bytes; a text
// of kind 4 holds its characters as UTF-8, so that none is lost (GBK lacks
// many), and is written back as UTF-16. A text assigned from a plain string
// is kind 3. Whoever acts on a text takes it as UTF-8 through
// ScriptTextUtf8 (deploy/ScriptText.h).
class ScriptText : public std::string {
public:
    ScriptText() = default;
    ScriptText(const std::string& bytes) : std::string(bytes) {}
    ScriptText(const char* bytes) : std::string(bytes) {}
    ScriptText& operator=(const std::string& bytes) {
        assign(bytes);
        kind = TEXT_KIND_ANSI;
        return *this;
    }
    ScriptText& operator=(const char* bytes) { return *this = std::string(bytes); }

    uint8_t kind = TEXT_KIND_ANSI;
};

// Why a decode fails. Zero is never a fault.
enum DecodeFault {
    DECODE_FAULT_CUT = 1,        // fewer bytes left than a length or a number needs
    DECODE_FAULT_NEGATIVE = 2,   // a negative length or count
    DECODE_FAULT_PAST_END = 3,   // an item that starts, or by its length ends, past the bytes left
    DECODE_FAULT_BELOW_4 = 4,    // an object length shorter than its own 4 bytes
    DECODE_FAULT_TEXT_KIND = 5,  // a text kind other than 3 and 4
    DECODE_FAULT_OVERFLOW = 6,   // lengths whose sum does not fit an int
    DECODE_FAULT_NO_MEMORY = 7,  // a buffer that cannot be allocated
};

const char* DecodeFaultToString(int fault);

enum TraceItemType {
    TRACE_HEADER = 1,   // a number outside objects: a list's count, a script's total length
    TRACE_OBJECT = 2,   // a nested object's length
    TRACE_SECTION = 3,  // a class level's section length
    TRACE_FIELD = 4,    // a field of a section, read or left as constructed
};

// What a decode read, item by item, up to the item it failed on, for tools
// that show where the bytes of a script go and why one does not load. The
// launcher decodes without one.
struct DecodeTrace {
    struct Item {
        int type = 0;          // TRACE_*
        int fault = 0;         // DECODE_FAULT_*; only a failing decode's last item has one
        int element = -1;      // the list element it belongs to; -1 outside any
        int section = -1;      // class level within its object, from 0; -1 outside sections
        int field = -1;        // TRACE_FIELD: place within its section, from 0
        long long offset = 0;  // of the item's first byte, from start
        long long left = 0;    // bytes from offset to the end of what the item may use
        int length = 0;        // bytes the item accounts for; 0 on a failing item
        bool present = true;   // TRACE_FIELD: false when the section ended before it
        int textKind = 0;      // a text field's kind byte; 0 when none was read
    };

    explicit DecodeTrace(const unsigned char* decodeStart) : start(decodeStart) {}

    // The item the decode stopped at; null when nothing failed.
    const Item* Fault() const {
        return !items.empty() && items.back().fault ? &items.back() : nullptr;
    }

    // For the codec and the list: an item at offset, stamped with the element,
    // section and field the decode stands at.
    Item& Add(int type, long long offset, long long left, int length, int fault);
    long long OffsetOf(const unsigned char* at) const { return at - start; }

    const unsigned char* start;
    std::vector<Item> items;
    // Where the decode stands; kept by the codec and the list as they go.
    int element = -1;
    int section = -1;
    int field = -1;
    long long sectionOffset = 0;
};

class CSerializable {
public:
    virtual ~CSerializable() {}
    // Derived levels call their base first and go on behind its result.
    // trace may be null.
    virtual int Decode(const unsigned char* source, int available, DecodeTrace* trace);
    virtual int Encode(unsigned char* destination, int available) const;
    virtual int GetEncodedSize() const;
};

// A scalar field: where it lives and how many bytes it has. Encoding only
// reads through it.
struct FieldRef {
    FieldRef(void* v, uint8_t w) : value(v), width(w) {}
    FieldRef(uint8_t& v) : value(&v), width(1) {}
    FieldRef(uint16_t& v) : value(&v), width(2) {}
    FieldRef(uint32_t& v) : value(&v), width(4) {}
    FieldRef(uint64_t& v) : value(&v), width(8) {}
    void* value;
    uint8_t width;
};

// The decode operations below set *fault (when given) to a DECODE_FAULT_
// code where they return -1.
int DecodeScalar(FieldRef field, const unsigned char* source, int available,
                 int* fault = nullptr);
int EncodeScalar(FieldRef field, unsigned char* destination, int available);
int DecodeU8(uint8_t* value, const unsigned char* source, int available);
int DecodeU32(uint32_t* value, const unsigned char* source, int available);
int EncodeU8(const uint8_t* value, unsigned char* destination, int available);
int EncodeU32(const uint32_t* value, unsigned char* destination, int available);

// A total length below 5 leaves the text unchanged, and no kind byte is read
// for it; below 0 fails. A kind-4 text's odd last byte is ignored.
int DecodeText(ScriptText& text, const unsigned char* source, int available,
               int* fault = nullptr);
// Writes the text in its own kind: kind 3 for every text but one decoded
// from kind 4.
int EncodeText(const ScriptText& text, unsigned char* destination, int available);
int TextSize(const ScriptText& text);

// A total length below 4 leaves the buffer unchanged; below 0 fails.
int DecodeBuffer(CDataBuf& buffer, const unsigned char* source, int available,
                 int* fault = nullptr);
int EncodeBuffer(const CDataBuf& buffer, unsigned char* destination, int available);
int BufferSize(const CDataBuf& buffer);

// The object decodes from at most its declared bytes; a total length below 4
// (shorter than the length itself) fails. Returns the declared total length,
// whatever the object used of it.
int DecodeObject(CSerializable& object, const unsigned char* source, int available,
                 DecodeTrace* trace = nullptr);
int EncodeObject(const CSerializable& object, unsigned char* destination, int available);
int ObjectSize(const CSerializable& object);

// Decoding one class level: usedBefore is its base's result. On success
// source and available are moved behind the base's bytes, sectionLength is
// the declared length and consumed 4. The level returns EndDecodeSection.
bool BeginDecodeSection(int usedBefore, int* sectionLength, int* consumed,
                        const unsigned char** source, int* available, DecodeTrace* trace);
// A field that starts where the section has ended keeps its value and is no
// failure.
bool DecodeSectionField(FieldRef field, int sectionLength, int* consumed,
                        const unsigned char* source, int available, DecodeTrace* trace);
bool DecodeSectionField(ScriptText& text, int sectionLength, int* consumed,
                        const unsigned char* source, int available, DecodeTrace* trace);
bool DecodeSectionField(CDataBuf& buffer, int sectionLength, int* consumed,
                        const unsigned char* source, int available, DecodeTrace* trace);
// usedBefore + sectionLength, or -1 when the sum does not fit.
int EndDecodeSection(int usedBefore, int sectionLength, DecodeTrace* trace);

// Encoding one class level: the section length starts at 4 for the reserved
// length field, grows with each field and is written by EndEncodeSection.
bool BeginEncodeSection(int usedBefore, int* sectionLength, unsigned char** destination,
                        int* available);
bool EncodeSectionField(FieldRef field, int* sectionLength, unsigned char* destination,
                        int available);
bool EncodeSectionField(uint8_t value, int* sectionLength, unsigned char* destination,
                        int available);
bool EncodeSectionField(uint32_t value, int* sectionLength, unsigned char* destination,
                        int available);
bool EncodeSectionField(const ScriptText& text, int* sectionLength, unsigned char* destination,
                        int available);
bool EncodeSectionField(const CDataBuf& buffer, int* sectionLength, unsigned char* destination,
                        int available);
bool EndEncodeSection(int sectionLength, unsigned char* destination);

// a + b for two non-negative lengths, or -1 when the sum does not fit.
int AddLengths(int a, int b);

