/*
 * Reads and writes records in a format where every object, section, text and buffer starts with a
 * 4-byte big-endian length that counts those 4 bytes too. An object's bytes are framed by
 * DecodeObject and EncodeObject. Inside, a record's Decode calls BeginDecodeSection, then
 * DecodeSectionField for each field, then EndDecodeSection; Encode follows the same order with the
 * encode calls. A field lying past its section's declared length keeps its constructed value, so
 * shorter data still reads. Decoders return the bytes used, or -1 with a DECODE_FAULT code, and an
 * optional DecodeTrace records each object, section and field with its offset, bytes left and
 * fault.
 */
#include "deploy/Codec.h"

#include <climits>
#include <cstring>

#include "base/Unicode.h"
#include "io/DataBuf.h"

namespace {

// The most significant byte comes first: 00 00 01 02 gives 258.
uint32_t ReadBe32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void WriteBe32(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Reads a signed 32-bit length; false when fewer than 4 bytes are there.
bool ReadLength(const unsigned char* source, int available, int* length) {
    uint32_t raw = 0;
    if (DecodeU32(&raw, source, available) < 0)
        return false;
    *length = static_cast<int32_t>(raw);
    return true;
}

// Sets fault when a pointer is given, and returns -1 for use as a decoder's result.
int Fail(int* fault, int code) {
    if (fault)
        *fault = code;
    return -1;
}

// A text's or buffer's declared length, checked against the bytes left.
bool ReadItemLength(const unsigned char* source, int available, int* total, int* fault) {
    int code = 0;
    if (!ReadLength(source, available, total))
        code = DECODE_FAULT_CUT;
    else if (*total < 0)
        code = DECODE_FAULT_NEGATIVE;
    else if (*total > available)
        code = DECODE_FAULT_PAST_END;
    if (code == 0)
        return true;
    Fail(fault, code);
    return false;
}

// Adds an item `past` bytes behind at, when there is a trace.
DecodeTrace::Item* Trace(DecodeTrace* trace, int type, const unsigned char* at, long long past,
                         long long left, int length, int fault = 0) {
    if (!trace)
        return nullptr;
    return &trace->Add(type, trace->OffsetOf(at) + past, left, length, fault);
}

template <typename Field, typename DecodeFn>
bool DecodeField(Field& field, DecodeFn decode, bool text, int sectionLength, int* consumed,
                 const unsigned char* source, int available, DecodeTrace* trace) {
    if (trace)
        ++trace->field;
    const long long left = static_cast<long long>(available) - *consumed;
    if (*consumed >= sectionLength) {
        // Written by an older writer: keep the constructed value.
        if (DecodeTrace::Item* item = Trace(trace, TRACE_FIELD, source, *consumed, left, 0))
            item->present = false;
        return true;
    }
    // A field that would start beyond the data gives PastEnd before any decoder runs.
    if (*consumed > available) {
        Trace(trace, TRACE_FIELD, source, *consumed, left, 0, DECODE_FAULT_PAST_END);
        return false;
    }
    int fault = 0;
    int used = decode(field, source + *consumed, available - *consumed, &fault);
    if (used < 0) {
        Trace(trace, TRACE_FIELD, source, *consumed, left, 0, fault);
        return false;
    }
    // The new position must still fit in an int; otherwise the field reports Overflow.
    int total = AddLengths(*consumed, used);
    if (total < 0) {
        Trace(trace, TRACE_FIELD, source, *consumed, left, 0, DECODE_FAULT_OVERFLOW);
        return false;
    }
    if (DecodeTrace::Item* item = Trace(trace, TRACE_FIELD, source, *consumed, left, used)) {
        // For a text of at least 5 bytes, the fifth byte (its kind) is traced.
        if (text && used >= 5)
            item->textKind = source[*consumed + 4];
    }
    *consumed = total;
    return true;
}

template <typename Field, typename EncodeFn>
bool EncodeField(const Field& field, EncodeFn encode, int* sectionLength,
                 unsigned char* destination, int available) {
    if (*sectionLength > available)
        return false;
    int written = encode(field, destination + *sectionLength, available - *sectionLength);
    // Writing zero bytes counts as failure too; for example, a scalar of width 0.
    if (written <= 0)
        return false;
    *sectionLength += written;
    return true;
}

}  // namespace

const char* DecodeFaultToString(int fault) {
    switch (fault) {
    case DECODE_FAULT_CUT: return "Cut";
    case DECODE_FAULT_NEGATIVE: return "Negative";
    case DECODE_FAULT_PAST_END: return "PastEnd";
    case DECODE_FAULT_BELOW_4: return "Below4";
    case DECODE_FAULT_TEXT_KIND: return "TextKind";
    case DECODE_FAULT_OVERFLOW: return "Overflow";
    case DECODE_FAULT_NO_MEMORY: return "NoMemory";
    default: return "None";
    }
}

// Section and field items carry the current section number, field items also the field number;
// both are -1 where they do not apply.
DecodeTrace::Item& DecodeTrace::Add(int type, long long offset, long long left, int length,
                                    int fault) {
    Item item;
    item.type = type;
    item.fault = fault;
    item.element = element;
    item.section = type == TRACE_SECTION || type == TRACE_FIELD ? section : -1;
    item.field = type == TRACE_FIELD ? field : -1;
    item.offset = offset;
    item.left = left;
    item.length = length;
    items.push_back(item);
    return items.back();
}

// The base class decodes and encodes nothing, and its size is 0.
int CSerializable::Decode(const unsigned char*, int, DecodeTrace*) {
    return 0;
}
int CSerializable::Encode(unsigned char*, int) const {
    return 0;
}
int CSerializable::GetEncodedSize() const {
    return 0;
}

// Gives -1 for a negative input or a sum above INT_MAX: INT_MAX plus 1 gives -1.
int AddLengths(int a, int b) {
    if (a < 0 || b < 0 || a > INT_MAX - b)
        return -1;
    return a + b;
}

// Widths 2, 4 and 8 are converted from big-endian to host order; any other positive width is
// copied byte for byte. Returns the width, so width 0 uses nothing.
int DecodeScalar(FieldRef field, const unsigned char* source, int available, int* fault) {
    const int width = field.width;
    if (available < width)
        return Fail(fault, DECODE_FAULT_CUT);
    switch (width) {
    case 2: {
        uint16_t v = static_cast<uint16_t>((source[0] << 8) | source[1]);
        memcpy(field.value, &v, 2);
        break;
    }
    case 4: {
        uint32_t v = ReadBe32(source);
        memcpy(field.value, &v, 4);
        break;
    }
    case 8: {
        uint64_t v = (static_cast<uint64_t>(ReadBe32(source)) << 32) | ReadBe32(source + 4);
        memcpy(field.value, &v, 8);
        break;
    }
    default:
        if (width > 0)
            memcpy(field.value, source, width);
        break;
    }
    return width;
}

// The mirror of DecodeScalar; returns -1 when fewer than width bytes are left.
int EncodeScalar(FieldRef field, unsigned char* destination, int available) {
    const int width = field.width;
    if (available < width)
        return -1;
    switch (width) {
    case 2: {
        uint16_t v;
        memcpy(&v, field.value, 2);
        destination[0] = static_cast<unsigned char>(v >> 8);
        destination[1] = static_cast<unsigned char>(v);
        break;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, field.value, 4);
        WriteBe32(v, destination);
        break;
    }
    case 8: {
        uint64_t v;
        memcpy(&v, field.value, 8);
        WriteBe32(static_cast<uint32_t>(v >> 32), destination);
        WriteBe32(static_cast<uint32_t>(v), destination + 4);
        break;
    }
    default:
        if (width > 0)
            memcpy(destination, field.value, width);
        break;
    }
    return width;
}

int DecodeU8(uint8_t* value, const unsigned char* source, int available) {
    return DecodeScalar(FieldRef(*value), source, available);
}
int DecodeU32(uint32_t* value, const unsigned char* source, int available) {
    return DecodeScalar(FieldRef(*value), source, available);
}
int EncodeU8(const uint8_t* value, unsigned char* destination, int available) {
    return EncodeScalar(FieldRef(const_cast<uint8_t*>(value), 1), destination, available);
}
int EncodeU32(const uint32_t* value, unsigned char* destination, int available) {
    return EncodeScalar(FieldRef(const_cast<uint32_t*>(value), 4), destination, available);
}

int DecodeText(ScriptText& text, const unsigned char* source, int available, int* fault) {
    int total = 0;
    if (!ReadItemLength(source, available, &total, fault))
        return -1;
    // A text shorter than 5 bytes has no kind byte: the byte behind it is the
    // next item's, or lies past the end of the object.
    const int n = total - 5;
    if (n < 0)
        return total;
    const uint8_t kind = source[4];
    const unsigned char* content = source + 5;
    // ANSI content is kept as bytes; UTF-16 content is converted to UTF-8.
    if (kind == TEXT_KIND_ANSI) {
        text.assign(reinterpret_cast<const char*>(content), n);
    } else if (kind == TEXT_KIND_UTF16) {
        // A trailing odd byte does not form a unit and is dropped.
        std::u16string units(static_cast<size_t>(n / 2), u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(content[2 * i] | (content[2 * i + 1] << 8));
        text.assign(Utf8FromUtf16(units));
    } else {
        return Fail(fault, DECODE_FAULT_TEXT_KIND);
    }
    // The kind is kept, so re-encoding writes the same kind.
    text.kind = kind;
    return total;
}

namespace {

// The content bytes of a text in its kind.
std::string StoredBytes(const ScriptText& text) {
    if (text.kind != TEXT_KIND_UTF16)
        return text;
    const std::u16string units = Utf16FromUtf8(text);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace

// "abc" as ANSI is written as 00 00 00 08, the kind byte, then the three bytes.
int EncodeText(const ScriptText& text, unsigned char* destination, int available) {
    const std::string bytes = StoredBytes(text);
    if (bytes.size() > static_cast<size_t>(INT_MAX - 5))
        return -1;
    const int total = static_cast<int>(bytes.size()) + 5;
    if (total > available)
        return -1;
    WriteBe32(static_cast<uint32_t>(total), destination);
    // Any kind other than UTF-16 is written as ANSI.
    destination[4] = text.kind == TEXT_KIND_UTF16 ? TEXT_KIND_UTF16 : TEXT_KIND_ANSI;
    if (!bytes.empty())
        memcpy(destination + 5, bytes.data(), bytes.size());
    return total;
}

// Matches EncodeText's total: the content bytes in the text's kind, plus 5.
int TextSize(const ScriptText& text) {
    const size_t size = text.kind == TEXT_KIND_UTF16 ? Utf16FromUtf8(text).size() * 2 : text.size();
    return static_cast<int>(size) + 5;
}

int DecodeBuffer(CDataBuf& buffer, const unsigned char* source, int available, int* fault) {
    int total = 0;
    if (!ReadItemLength(source, available, &total, fault))
        return -1;
    const int n = total - 4;
    // A declared length of 0 to 3 leaves the buffer untouched.
    if (n < 0)
        return total;
    if (n == 0) {
        // An empty buffer is what the encoder writes for one; New(0) on an
        // empty buffer reports "no block", which is no failure here.
        buffer.New(0, 0);
        return total;
    }
    // New allocates n bytes, which the content is then copied into.
    if (!buffer.New(static_cast<uint32_t>(n), 0))
        return Fail(fault, DECODE_FAULT_NO_MEMORY);
    memcpy(buffer.data, source + 4, n);
    return total;
}

// Writes the 4-byte length, which counts itself, followed by the bytes.
int EncodeBuffer(const CDataBuf& buffer, unsigned char* destination, int available) {
    if (buffer.length > static_cast<uint32_t>(INT_MAX - 4))
        return -1;
    const int total = static_cast<int>(buffer.length) + 4;
    if (total > available)
        return -1;
    WriteBe32(static_cast<uint32_t>(total), destination);
    if (buffer.length > 0)
        memcpy(destination + 4, buffer.data, buffer.length);
    return total;
}

// Matches EncodeBuffer's total.
int BufferSize(const CDataBuf& buffer) {
    return static_cast<int>(buffer.length) + 4;
}

int DecodeObject(CSerializable& object, const unsigned char* source, int available,
                 DecodeTrace* trace) {
    int total = 0;
    if (!ReadLength(source, available, &total)) {
        Trace(trace, TRACE_OBJECT, source, 0, available, 0, DECODE_FAULT_CUT);
        return -1;
    }
    if (total < 4) {
        Trace(trace, TRACE_OBJECT, source, 0, available, 0, DECODE_FAULT_BELOW_4);
        return -1;
    }
    Trace(trace, TRACE_OBJECT, source, 0, available, total);
    // The object sees its own bytes only, so records never overlap.
    const int inner = (total < available ? total : available) - 4;
    // The trace's numbering is saved and reset, so the inner object's sections count from 0; it is
    // then restored, so the outer record's numbering continues.
    int outerSection = -1, outerField = -1;
    long long outerSectionOffset = 0;
    if (trace) {
        outerSection = trace->section;
        outerField = trace->field;
        outerSectionOffset = trace->sectionOffset;
        trace->section = -1;
        trace->field = -1;
    }
    const int used = object.Decode(source + 4, inner, trace);
    if (trace) {
        trace->section = outerSection;
        trace->field = outerField;
        trace->sectionOffset = outerSectionOffset;
    }
    // The declared total is returned even when the object used less, so bytes the object does not
    // know are skipped.
    return used < 0 ? -1 : total;
}

int EncodeObject(const CSerializable& object, unsigned char* destination, int available) {
    if (available < 4)
        return -1;
    // The body is written behind a 4-byte slot that is filled in once its size is known.
    int written = object.Encode(destination + 4, available - 4);
    if (written < 0)
        return -1;
    int total = AddLengths(written, 4);
    if (total < 0)
        return -1;
    WriteBe32(static_cast<uint32_t>(total), destination);
    return total;
}

int ObjectSize(const CSerializable& object) {
    return object.GetEncodedSize() + 4;
}

// usedBefore is the number of bytes used ahead of this section, or a negative result from the step
// before.
bool BeginDecodeSection(int usedBefore, int* sectionLength, int* consumed,
                        const unsigned char** source, int* available, DecodeTrace* trace) {
    *sectionLength = 0;
    *consumed = 0;
    if (usedBefore < 0)
        return false;  // the level below failed and has said why
    if (trace) {
        ++trace->section;
        trace->field = -1;
        // sectionOffset is kept so that EndDecodeSection can report an overflow at the section's
        // start.
        trace->sectionOffset = trace->OffsetOf(*source) + usedBefore;
    }
    const long long left = static_cast<long long>(*available) - usedBefore;
    if (usedBefore > *available) {
        Trace(trace, TRACE_SECTION, *source, usedBefore, left, 0, DECODE_FAULT_PAST_END);
        return false;
    }
    *source += usedBefore;
    *available -= usedBefore;
    int length = 0;
    if (!ReadLength(*source, *available, &length)) {
        Trace(trace, TRACE_SECTION, *source, 0, left, 0, DECODE_FAULT_CUT);
        return false;
    }
    if (length < 0) {
        Trace(trace, TRACE_SECTION, *source, 0, left, 0, DECODE_FAULT_NEGATIVE);
        return false;
    }
    Trace(trace, TRACE_SECTION, *source, 0, left, length);
    *sectionLength = length;
    *consumed = 4;
    return true;
}

bool DecodeSectionField(FieldRef field, int sectionLength, int* consumed,
                        const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeField(field, &DecodeScalar, false, sectionLength, consumed, source, available,
                       trace);
}
bool DecodeSectionField(ScriptText& text, int sectionLength, int* consumed,
                        const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeField(text, &DecodeText, true, sectionLength, consumed, source, available,
                       trace);
}
bool DecodeSectionField(CDataBuf& buffer, int sectionLength, int* consumed,
                        const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeField(buffer, &DecodeBuffer, false, sectionLength, consumed, source, available,
                       trace);
}

// Returns usedBefore plus the declared length, not what the fields consumed, so later fields
// unknown to the reader are skipped. An overflow is traced only when both inputs were valid.
int EndDecodeSection(int usedBefore, int sectionLength, DecodeTrace* trace) {
    const int used = AddLengths(usedBefore, sectionLength);
    if (used < 0 && usedBefore >= 0 && sectionLength >= 0 && trace)
        trace->Add(TRACE_SECTION, trace->sectionOffset, 0, 0, DECODE_FAULT_OVERFLOW);
    return used;
}

// sectionLength starts at 4 to reserve the length slot, so at least 4 bytes must be left.
bool BeginEncodeSection(int usedBefore, int* sectionLength, unsigned char** destination,
                        int* available) {
    *sectionLength = 4;
    if (usedBefore < 0 || usedBefore > *available)
        return false;
    *destination += usedBefore;
    *available -= usedBefore;
    return *available >= 4;
}

bool EncodeSectionField(FieldRef field, int* sectionLength, unsigned char* destination,
                        int available) {
    return EncodeField(field, &EncodeScalar, sectionLength, destination, available);
}
bool EncodeSectionField(uint8_t value, int* sectionLength, unsigned char* destination,
                        int available) {
    return EncodeSectionField(FieldRef(value), sectionLength, destination, available);
}
bool EncodeSectionField(uint32_t value, int* sectionLength, unsigned char* destination,
                        int available) {
    return EncodeSectionField(FieldRef(value), sectionLength, destination, available);
}
bool EncodeSectionField(const ScriptText& text, int* sectionLength, unsigned char* destination,
                        int available) {
    return EncodeField(text, &EncodeText, sectionLength, destination, available);
}
bool EncodeSectionField(const CDataBuf& buffer, int* sectionLength, unsigned char* destination,
                        int available) {
    return EncodeField(buffer, &EncodeBuffer, sectionLength, destination, available);
}

// Written last, at the section's start that BeginEncodeSection moved destination to, because only
// now is the length known.
bool EndEncodeSection(int sectionLength, unsigned char* destination) {
    WriteBe32(static_cast<uint32_t>(sectionLength), destination);
    return true;
}
