// Reads a PE32 or PE32+ image from its bytes, so that a host which cannot
// load the image can still check its headers, imports and resources.
// Every offset, count and length inside the file is checked against the
// bytes there are: a damaged file gives a failure result, never a read
// outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum PeResult {
    PE_INVALID = 0,
    PE_OK = 1,
    PE_ABSENT = 2,   // the file is sound but holds no such entry
    PE_CORRUPT = 3,  // a field points outside the file or is out of range
};

const char* PeResultToString(int result);

// Optional header magic.
const uint16_t PE_MAGIC_PE32 = 0x10B;
const uint16_t PE_MAGIC_PE32PLUS = 0x20B;

// Data directory indexes.
const int PE_DIR_IMPORT = 1;
const int PE_DIR_RESOURCE = 2;
const int PE_DIR_LOAD_CONFIG = 10;
const int PE_DIR_DELAY_IMPORT = 13;

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
};

class PeImage {
public:
    // Takes the file's bytes. False when the headers or the section table
    // leave the file, a section's raw data does, or the headers are not
    // those of a PE image; the other calls then report PE_CORRUPT.
    bool Parse(std::vector<uint8_t> bytes);

    uint16_t Machine() const { return machine_; }
    uint16_t Magic() const { return magic_; }
    uint16_t Subsystem() const { return subsystem_; }
    uint16_t DllCharacteristics() const { return dllCharacteristics_; }
    const std::vector<PeSection>& Sections() const { return sections_; }

    // The file offset of the size bytes at rva; false unless one section
    // holds all of them in the file.
    bool RvaToOffset(uint32_t rva, uint32_t size, uint32_t* offset) const;

    // The DLL names of PE_DIR_IMPORT or PE_DIR_DELAY_IMPORT, in file order.
    // PE_ABSENT when the image has no such directory.
    PeResult ImportNames(int directory, std::vector<std::string>* names) const;

    // The safe exception handler table of a PE32 image's load configuration:
    // its address and count. PE_ABSENT without a load configuration or one
    // too short to hold the table's fields (then no table restricts the
    // handlers).
    PeResult SafeHandlerTable(uint32_t* address, uint32_t* count) const;

    // The bytes of a resource named by numeric type, id and language. They
    // point into the image and live as long as it does.
    PeResult FindResource(uint16_t type, uint16_t id, uint16_t language, const uint8_t** data,
                          uint32_t* size) const;

private:
    const uint8_t* FileAt(uint64_t offset, uint64_t size) const;
    const uint8_t* RvaAt(uint64_t rva, uint64_t size) const;
    bool Directory(int index, uint32_t* rva, uint32_t* size) const;
    PeResult ReadName(uint32_t rva, std::string* name) const;
    PeResult FindEntry(uint32_t tableOffset, uint16_t id, bool wantTable,
                       uint32_t* targetOffset) const;

    struct DataDirectory {
        uint32_t rva;
        uint32_t size;
    };

    bool parsed_ = false;
    std::vector<uint8_t> bytes_;
    uint16_t machine_ = 0;
    uint16_t magic_ = 0;
    uint16_t subsystem_ = 0;
    uint16_t dllCharacteristics_ = 0;
    uint64_t imageBase_ = 0;
    std::vector<DataDirectory> directories_;
    std::vector<PeSection> sections_;
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Reads little-endian fields in turn from [data, data + size). A read past
// the end gives 0 and leaves Ok() false from then on.
class LeCursor {
public:
    LeCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int16_t S16() { return static_cast<int16_t>(U16()); }
    // UTF-16 code units up to a NUL, which is consumed but not returned.
    std::u16string Utf16z();
    // Moves to the next multiple of n bytes from data.
    void Align(size_t n);
    void Skip(size_t n);
    size_t Position() const { return pos_; }
    bool Ok() const { return ok_; }

private:
    const uint8_t* Take(size_t n);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};
