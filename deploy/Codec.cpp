#include "deploy/Codec.h"

#include <climits>
#include <cstring>

#include "io/DataBuf.h"

namespace {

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

template <typename Field, typename DecodeFn>
bool DecodeField(Field& field, DecodeFn decode, int sectionLength, int* consumed,
                 const unsigned char* source, int available) {
    if (*consumed >= sectionLength)
        return true;  // written by an older writer: keep the constructed value
    if (*consumed > available)
        return false;
    int used = decode(field, source + *consumed, available - *consumed);
    if (used < 0)
        return false;
    int total = AddLengths(*consumed, used);
    if (total < 0)
        return false;
    *consumed = total;
    return true;
}

template <typename Field, typename EncodeFn>
bool EncodeField(const Field& field, EncodeFn encode, int* sectionLength,
                 unsigned char* destination, int available) {
    if (*sectionLength > available)
        return false;
    int written = encode(field, destination + *sectionLength, available - *sectionLength);
    if (written <= 0)
        return false;
    *sectionLength += written;
    return true;
}

}  // namespace

int CSerializable::Decode(const unsigned char*, int) {
    return 0;
}
int CSerializable::Encode(unsigned char*, int) const {
    return 0;
}
int CSerializable::GetEncodedSize() const {
    return 0;
}

int AddLengths(int a, int b) {
    if (a < 0 || b < 0 || a > INT_MAX - b)
        return -1;
    return a + b;
}

int DecodeScalar(FieldRef field, const unsigned char* source, int available) {
    const int width = field.width;
    if (available < width)
        return -1;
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

int DecodeText(std::string& text, const unsigned char* source, int available) {
    int total = 0;
    if (!ReadLength(source, available, &total) || total < 0 || total > available)
        return -1;
    uint8_t kind = 0;
    if (DecodeU8(&kind, source + 4, available - 4) < 0)
        return -1;
    const int n = total - 5;
    if (n < 0)
        return total;
    const unsigned char* content = source + 5;
    if (kind == TEXT_KIND_ANSI)
        text.assign(reinterpret_cast<const char*>(content), n);
    else if (kind == TEXT_KIND_UTF16)
        text = Utf16LeToAnsi(content, n / 2);  // an odd last byte is ignored
    else
        return -1;
    return total;
}

int EncodeText(const std::string& text, unsigned char* destination, int available) {
    if (text.size() > static_cast<size_t>(INT_MAX - 5))
        return -1;
    const int total = static_cast<int>(text.size()) + 5;
    if (total > available)
        return -1;
    WriteBe32(static_cast<uint32_t>(total), destination);
    destination[4] = TEXT_KIND_ANSI;
    if (!text.empty())
        memcpy(destination + 5, text.data(), text.size());
    return total;
}

int TextSize(const std::string& text) {
    return static_cast<int>(text.size()) + 5;
}

int DecodeBuffer(CDataBuf& buffer, const unsigned char* source, int available) {
    int total = 0;
    if (!ReadLength(source, available, &total) || total < 0 || total > available)
        return -1;
    const int n = total - 4;
    if (n < 0)
        return total;
    if (n == 0) {
        // An empty buffer is what the encoder writes for one; New(0) on an
        // empty buffer reports "no block", which is no failure here.
        buffer.New(0, 0);
        return total;
    }
    if (!buffer.New(static_cast<uint32_t>(n), 0))
        return -1;
    memcpy(buffer.data, source + 4, n);
    return total;
}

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

int BufferSize(const CDataBuf& buffer) {
    return static_cast<int>(buffer.length) + 4;
}

int DecodeObject(CSerializable& object, const unsigned char* source, int available) {
    int total = 0;
    if (!ReadLength(source, available, &total) || total < 4)
        return -1;
    // The object sees its own bytes only, so records never overlap.
    const int inner = (total < available ? total : available) - 4;
    if (object.Decode(source + 4, inner) < 0)
        return -1;
    return total;
}

int EncodeObject(const CSerializable& object, unsigned char* destination, int available) {
    if (available < 4)
        return -1;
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

bool BeginDecodeSection(int usedBefore, int* sectionLength, int* consumed,
                        const unsigned char** source, int* available) {
    *sectionLength = 0;
    *consumed = 0;
    if (usedBefore < 0 || usedBefore > *available)
        return false;
    *source += usedBefore;
    *available -= usedBefore;
    int length = 0;
    if (!ReadLength(*source, *available, &length) || length < 0)
        return false;
    *sectionLength = length;
    *consumed = 4;
    return true;
}

bool DecodeSectionField(FieldRef field, int sectionLength, int* consumed,
                        const unsigned char* source, int available) {
    return DecodeField(field, &DecodeScalar, sectionLength, consumed, source, available);
}
bool DecodeSectionField(std::string& text, int sectionLength, int* consumed,
                        const unsigned char* source, int available) {
    return DecodeField(text, &DecodeText, sectionLength, consumed, source, available);
}
bool DecodeSectionField(CDataBuf& buffer, int sectionLength, int* consumed,
                        const unsigned char* source, int available) {
    return DecodeField(buffer, &DecodeBuffer, sectionLength, consumed, source, available);
}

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
bool EncodeSectionField(const std::string& text, int* sectionLength, unsigned char* destination,
                        int available) {
    return EncodeField(text, &EncodeText, sectionLength, destination, available);
}
bool EncodeSectionField(const CDataBuf& buffer, int* sectionLength, unsigned char* destination,
                        int available) {
    return EncodeField(buffer, &EncodeBuffer, sectionLength, destination, available);
}

bool EndEncodeSection(int sectionLength, unsigned char* destination) {
    WriteBe32(static_cast<uint32_t>(sectionLength), destination);
    return true;
}
