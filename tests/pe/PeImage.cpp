#include "PeImage.h"

#include <cstring>
#include <fstream>
#include <iterator>

// The parts of the image read here; all fields are little-endian.
//
// DOS header, at 0:
//   0x00  "MZ"
//   0x3C  u32  file offset of the PE signature
// PE signature "PE\0\0", then the file header (20 bytes):
//   0x00  u16  machine
//   0x02  u16  number of sections
//   0x10  u16  size of the optional header
// Optional header, behind the file header:
//   0x00  u16  magic (PE_MAGIC_PE32 or PE_MAGIC_PE32PLUS)
//   0x1C  u32  image base (PE32)          0x18  u64  image base (PE32+)
//   0x44  u16  subsystem
//   0x46  u16  DLL characteristics
//   0x5C  u32  data directory count       0x6C (PE32+)
//   0x60  data directories, 8 bytes each  0x70 (PE32+): u32 rva, u32 size
// Section table, behind the optional header, 40 bytes a section:
//   0x00  name, 8 bytes, NUL-padded
//   0x08  u32  virtual size
//   0x0C  u32  virtual address
//   0x10  u32  size of raw data
//   0x14  u32  file offset of raw data
// Import descriptor, 20 bytes, the list ends with one that is all zeros:
//   0x0C  u32  rva of the DLL name
// Delay-import descriptor, 32 bytes, the list ends with one that is all zeros:
//   0x00  u32  attributes; bit 0 clear means the fields below are addresses
//   0x04  u32  rva of the DLL name
// Resource table, 16 bytes, then its entries, 8 bytes each:
//   0x0C  u16  number of named entries, which come first
//   0x0E  u16  number of id entries
// Resource entry:
//   0x00  u32  id, or with the top bit a name
//   0x04  u32  offset from the resource directory's start; with the top
//              bit, of a table, else of a data entry
// Resource data entry, 16 bytes:
//   0x00  u32  rva of the data
//   0x04  u32  size of the data
// Load configuration directory of a PE32 image:
//   0x00  u32  size of the structure
//   0x40  u32  address of the safe exception handler table
//   0x44  u32  number of safe exception handlers

namespace {

const uint32_t DOS_HEADER_SIZE = 0x40;
const uint32_t DOS_PE_OFFSET = 0x3C;
const uint32_t FILE_HEADER_SIZE = 20;
const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t IMPORT_DESCRIPTOR_SIZE = 20;
const uint32_t DELAY_DESCRIPTOR_SIZE = 32;
const uint32_t RES_TABLE_SIZE = 16;
const uint32_t RES_ENTRY_SIZE = 8;
const uint32_t RES_DATA_ENTRY_SIZE = 16;
const uint32_t RES_HIGH_BIT = 0x80000000u;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(Le16(p)) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}

uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

const char* PeResultToString(int result) {
    switch (result) {
    case PE_OK:
        return "PE_OK";
    case PE_ABSENT:
        return "PE_ABSENT";
    case PE_CORRUPT:
        return "PE_CORRUPT";
    default:
        return "PE_INVALID";
    }
}

bool PeImage::Parse(std::vector<uint8_t> bytes) {
    *this = PeImage();
    bytes_ = std::move(bytes);

    const uint8_t* dos = FileAt(0, DOS_HEADER_SIZE);
    if (dos == nullptr || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const uint64_t peOffset = Le32(dos + DOS_PE_OFFSET);
    const uint8_t* pe = FileAt(peOffset, 4 + FILE_HEADER_SIZE);
    if (pe == nullptr || memcmp(pe, "PE\0\0", 4) != 0)
        return false;
    const uint8_t* fileHeader = pe + 4;
    machine_ = Le16(fileHeader);
    const uint16_t sectionCount = Le16(fileHeader + 0x02);
    const uint16_t optionalSize = Le16(fileHeader + 0x10);

    const uint64_t optionalOffset = peOffset + 4 + FILE_HEADER_SIZE;
    const uint8_t* optional = FileAt(optionalOffset, optionalSize);
    if (optional == nullptr || optionalSize < 2)
        return false;
    magic_ = Le16(optional);
    uint32_t directoriesOffset = 0;
    if (magic_ == PE_MAGIC_PE32) {
        directoriesOffset = 0x60;
        if (optionalSize < directoriesOffset)
            return false;
        imageBase_ = Le32(optional + 0x1C);
    } else if (magic_ == PE_MAGIC_PE32PLUS) {
        directoriesOffset = 0x70;
        if (optionalSize < directoriesOffset)
            return false;
        imageBase_ = Le64(optional + 0x18);
    } else {
        return false;
    }
    subsystem_ = Le16(optional + 0x44);
    dllCharacteristics_ = Le16(optional + 0x46);
    const uint32_t directoryCount = Le32(optional + directoriesOffset - 4);
    if (directoryCount > (optionalSize - directoriesOffset) / 8u)
        return false;
    for (uint32_t i = 0; i < directoryCount; ++i) {
        const uint8_t* d = optional + directoriesOffset + 8 * i;
        directories_.push_back({Le32(d), Le32(d + 4)});
    }

    const uint8_t* table = FileAt(optionalOffset + optionalSize,
                                  static_cast<uint64_t>(sectionCount) * SECTION_HEADER_SIZE);
    if (table == nullptr)
        return false;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint8_t* s = table + i * SECTION_HEADER_SIZE;
        PeSection section;
        const char* name = reinterpret_cast<const char*>(s);
        section.name.assign(name, strnlen(name, 8));
        section.virtualSize = Le32(s + 0x08);
        section.virtualAddress = Le32(s + 0x0C);
        section.rawSize = Le32(s + 0x10);
        section.rawOffset = Le32(s + 0x14);
        if (section.rawSize != 0 && FileAt(section.rawOffset, section.rawSize) == nullptr)
            return false;
        sections_.push_back(section);
    }
    parsed_ = true;
    return true;
}

const uint8_t* PeImage::FileAt(uint64_t offset, uint64_t size) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        return nullptr;
    return bytes_.data() + offset;
}

bool PeImage::RvaToOffset(uint32_t rva, uint32_t size, uint32_t* offset) const {
    for (const PeSection& s : sections_) {
        // Raw data is padded to the file alignment; only the virtual size of
        // it belongs to the image.
        uint32_t mapped = s.rawSize;
        if (s.virtualSize != 0 && s.virtualSize < mapped)
            mapped = s.virtualSize;
        if (rva < s.virtualAddress)
            continue;
        const uint32_t into = rva - s.virtualAddress;
        if (into >= mapped || size > mapped - into)
            continue;
        *offset = s.rawOffset + into;
        return FileAt(*offset, size) != nullptr;
    }
    return false;
}

const uint8_t* PeImage::RvaAt(uint64_t rva, uint64_t size) const {
    uint32_t offset = 0;
    if (rva > UINT32_MAX || size > UINT32_MAX ||
        !RvaToOffset(static_cast<uint32_t>(rva), static_cast<uint32_t>(size), &offset))
        return nullptr;
    return FileAt(offset, size);
}

bool PeImage::Directory(int index, uint32_t* rva, uint32_t* size) const {
    if (index < 0 || static_cast<size_t>(index) >= directories_.size())
        return false;
    *rva = directories_[index].rva;
    *size = directories_[index].size;
    return *rva != 0 && *size != 0;
}

PeResult PeImage::SafeHandlerTable(uint32_t* address, uint32_t* count) const {
    *address = 0;
    *count = 0;
    uint32_t rva = 0, size = 0;
    if (!Directory(PE_DIR_LOAD_CONFIG, &rva, &size))
        return PE_ABSENT;
    const uint8_t* config = RvaAt(rva, 4);
    if (config == nullptr)
        return PE_CORRUPT;
    const uint32_t structSize = Le32(config);
    if (magic_ != PE_MAGIC_PE32 || structSize < 0x48)
        return PE_ABSENT;
    config = RvaAt(rva, 0x48);
    if (config == nullptr)
        return PE_CORRUPT;
    *address = Le32(config + 0x40);
    *count = Le32(config + 0x44);
    return PE_OK;
}

PeResult PeImage::ReadName(uint32_t rva, std::string* name) const {
    const uint8_t* start = RvaAt(rva, 1);
    if (start == nullptr)
        return PE_CORRUPT;
    // A name that runs off its section without a NUL is damage.
    uint32_t length = 0;
    for (;;) {
        const uint8_t* c = RvaAt(static_cast<uint64_t>(rva) + length, 1);
        if (c == nullptr)
            return PE_CORRUPT;
        if (*c == 0)
            break;
        ++length;
    }
    name->assign(reinterpret_cast<const char*>(start), length);
    return PE_OK;
}

PeResult PeImage::ImportNames(int directory, std::vector<std::string>* names) const {
    names->clear();
    if (!parsed_)
        return PE_CORRUPT;
    uint32_t descriptorSize = 0;
    uint32_t nameField = 0;
    if (directory == PE_DIR_IMPORT) {
        descriptorSize = IMPORT_DESCRIPTOR_SIZE;
        nameField = 0x0C;
    } else if (directory == PE_DIR_DELAY_IMPORT) {
        descriptorSize = DELAY_DESCRIPTOR_SIZE;
        nameField = 0x04;
    } else {
        return PE_CORRUPT;
    }
    uint32_t rva = 0;
    uint32_t size = 0;
    if (!Directory(directory, &rva, &size))
        return PE_ABSENT;
    // Each read is checked, so a list without its closing descriptor ends
    // where its section does.
    for (uint64_t at = rva;; at += descriptorSize) {
        const uint8_t* d = RvaAt(at, descriptorSize);
        if (d == nullptr)
            return PE_CORRUPT;
        if (AllZero(d, descriptorSize))
            return PE_OK;
        uint64_t nameRva = Le32(d + nameField);
        if (directory == PE_DIR_DELAY_IMPORT && (Le32(d) & 1) == 0) {
            if (nameRva < imageBase_)
                return PE_CORRUPT;
            nameRva -= imageBase_;
        }
        std::string name;
        if (nameRva == 0 || nameRva > UINT32_MAX ||
            ReadName(static_cast<uint32_t>(nameRva), &name) != PE_OK)
            return PE_CORRUPT;
        names->push_back(name);
    }
}

// Finds id in the resource table at tableOffset, an offset into the resource
// directory, which the caller has found present. The target must be a table
// when wantTable is set and a data entry otherwise.
PeResult PeImage::FindEntry(uint32_t tableOffset, uint16_t id, bool wantTable,
                            uint32_t* targetOffset) const {
    uint32_t rva = 0;
    uint32_t size = 0;
    Directory(PE_DIR_RESOURCE, &rva, &size);
    if (static_cast<uint64_t>(tableOffset) + RES_TABLE_SIZE > size)
        return PE_CORRUPT;
    const uint8_t* table = RvaAt(static_cast<uint64_t>(rva) + tableOffset, RES_TABLE_SIZE);
    if (table == nullptr)
        return PE_CORRUPT;
    const uint32_t named = Le16(table + 0x0C);
    const uint32_t count = named + Le16(table + 0x0E);
    const uint64_t entriesOffset = static_cast<uint64_t>(tableOffset) + RES_TABLE_SIZE;
    const uint64_t entriesSize = static_cast<uint64_t>(count) * RES_ENTRY_SIZE;
    if (entriesOffset + entriesSize > size)
        return PE_CORRUPT;
    const uint8_t* entries = RvaAt(rva + entriesOffset, entriesSize);
    if (entries == nullptr)
        return PE_CORRUPT;
    for (uint32_t i = named; i < count; ++i) {
        const uint8_t* e = entries + i * RES_ENTRY_SIZE;
        if (Le32(e) != id)
            continue;
        const uint32_t target = Le32(e + 4);
        const bool isTable = (target & RES_HIGH_BIT) != 0;
        if (isTable != wantTable)
            return PE_CORRUPT;
        *targetOffset = target & ~RES_HIGH_BIT;
        return PE_OK;
    }
    return PE_ABSENT;
}

PeResult PeImage::FindResource(uint16_t type, uint16_t id, uint16_t language,
                               const uint8_t** data, uint32_t* size) const {
    *data = nullptr;
    *size = 0;
    if (!parsed_)
        return PE_CORRUPT;
    uint32_t rva = 0;
    uint32_t directorySize = 0;
    if (!Directory(PE_DIR_RESOURCE, &rva, &directorySize))
        return PE_ABSENT;
    // Three levels: type, id, language. Each level only goes down, so a
    // table pointing back at its parent cannot loop.
    uint32_t offset = 0;
    PeResult result = FindEntry(0, type, true, &offset);
    if (result == PE_OK)
        result = FindEntry(offset, id, true, &offset);
    if (result == PE_OK)
        result = FindEntry(offset, language, false, &offset);
    if (result != PE_OK)
        return result;
    if (static_cast<uint64_t>(offset) + RES_DATA_ENTRY_SIZE > directorySize)
        return PE_CORRUPT;
    const uint8_t* entry = RvaAt(static_cast<uint64_t>(rva) + offset, RES_DATA_ENTRY_SIZE);
    if (entry == nullptr)
        return PE_CORRUPT;
    const uint32_t dataRva = Le32(entry);
    const uint32_t dataSize = Le32(entry + 4);
    const uint8_t* bytes = RvaAt(dataRva, dataSize);
    if (bytes == nullptr)
        return PE_CORRUPT;
    *data = bytes;
    *size = dataSize;
    return PE_OK;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

const uint8_t* LeCursor::Take(size_t n) {
    if (!ok_ || n > size_ - pos_) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

uint8_t LeCursor::U8() {
    const uint8_t* p = Take(1);
    return p ? p[0] : 0;
}

uint16_t LeCursor::U16() {
    const uint8_t* p = Take(2);
    return p ? Le16(p) : 0;
}

uint32_t LeCursor::U32() {
    const uint8_t* p = Take(4);
    return p ? Le32(p) : 0;
}

std::u16string LeCursor::Utf16z() {
    std::u16string s;
    for (char16_t c = U16(); ok_ && c != 0; c = U16())
        s.push_back(c);
    return s;
}

void LeCursor::Align(size_t n) {
    const size_t pad = (n - pos_ % n) % n;
    Skip(pad);
}

void LeCursor::Skip(size_t n) {
    Take(n);
}
