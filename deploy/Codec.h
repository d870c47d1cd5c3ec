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
// No Win32 here: the codec also builds natively.
#pragma once

#include <cstdint>
#include <string>

class CDataBuf;

enum TextKind {
    TEXT_KIND_ANSI = 3,   // bytes of the ANSI code page, as they are
    TEXT_KIND_UTF16 = 4,  // UTF-16 code units, little-endian, never swapped
};

class CSerializable {
public:
    virtual ~CSerializable() {}
    // Derived levels call their base first and go on behind its result.
    virtual int Decode(const unsigned char* source, int available);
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

int DecodeScalar(FieldRef field, const unsigned char* source, int available);
int EncodeScalar(FieldRef field, unsigned char* destination, int available);
int DecodeU8(uint8_t* value, const unsigned char* source, int available);
int DecodeU32(uint32_t* value, const unsigned char* source, int available);
int EncodeU8(const uint8_t* value, unsigned char* destination, int available);
int EncodeU32(const uint32_t* value, unsigned char* destination, int available);

// A total length below 5 leaves the text unchanged; below 0 fails.
int DecodeText(std::string& text, const unsigned char* source, int available);
// Always writes kind TEXT_KIND_ANSI.
int EncodeText(const std::string& text, unsigned char* destination, int available);
int TextSize(const std::string& text);

// A total length below 4 leaves the buffer unchanged; below 0 fails.
int DecodeBuffer(CDataBuf& buffer, const unsigned char* source, int available);
int EncodeBuffer(const CDataBuf& buffer, unsigned char* destination, int available);
int BufferSize(const CDataBuf& buffer);

// The object decodes from at most its declared bytes; a total length below 4
// (shorter than the length itself) fails. Returns the declared total length,
// whatever the object used of it.
int DecodeObject(CSerializable& object, const unsigned char* source, int available);
int EncodeObject(const CSerializable& object, unsigned char* destination, int available);
int ObjectSize(const CSerializable& object);

// Decoding one class level: usedBefore is its base's result. On success
// source and available are moved behind the base's bytes, sectionLength is
// the declared length and consumed 4. The level returns
// usedBefore + sectionLength (see AddLengths).
bool BeginDecodeSection(int usedBefore, int* sectionLength, int* consumed,
                        const unsigned char** source, int* available);
// A field the section no longer covers keeps its value and is no failure.
bool DecodeSectionField(FieldRef field, int sectionLength, int* consumed,
                        const unsigned char* source, int available);
bool DecodeSectionField(std::string& text, int sectionLength, int* consumed,
                        const unsigned char* source, int available);
bool DecodeSectionField(CDataBuf& buffer, int sectionLength, int* consumed,
                        const unsigned char* source, int available);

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
bool EncodeSectionField(const std::string& text, int* sectionLength, unsigned char* destination,
                        int available);
bool EncodeSectionField(const CDataBuf& buffer, int* sectionLength, unsigned char* destination,
                        int available);
bool EndEncodeSection(int sectionLength, unsigned char* destination);

// a + b for two non-negative lengths, or -1 when the sum does not fit.
int AddLengths(int a, int b);

// Converts little-endian UTF-16 code units to the ANSI code page. Defined
// apart from the codec (CodecText.cpp) because it needs the platform.
std::string Utf16LeToAnsi(const unsigned char* units, int count);
