/*
 * Lists the names a PE image imports by name, reading only the bytes handed in. Image bounds every
 * read, and FileOffset turns an RVA into a file offset through the section table. ProgramImportsOf
 * walks, in order, the DOS header, the NT headers, the import directory, each import descriptor
 * and its thunk list. Any offset or length outside the file ends the walk with false.
 * ReadProgramImports maps the file read-only and hands its view to ProgramImportsOf.
 */
#include "base/ProgramImports.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "base/Handles.h"
#include "base/WinText.h"

namespace {

// Bounds on what one table may list, far above any real program's.
const size_t kMaxModules = 4096;
// This bounds the total of names over all modules, so a malformed table cannot grow the list
// without end.
const size_t kMaxNames = 65536;
const size_t kMaxNameBytes = 512;

// U16, U32 and U64 read without checks, so each offset they take must first be proved by Has or
// FileOffset; memcpy lets them read at unaligned offsets.
class Image {
public:
    Image(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}

    bool Has(size_t offset, size_t length) const {
        // Written as a subtraction so that offset + length cannot overflow; offset 100 with length
        // 0 in a 100-byte file is true.
        return offset <= size_ && length <= size_ - offset;
    }
    uint16_t U16(size_t offset) const {
        uint16_t v = 0;
        memcpy(&v, bytes_ + offset, sizeof(v));
        return v;
    }
    uint32_t U32(size_t offset) const {
        uint32_t v = 0;
        memcpy(&v, bytes_ + offset, sizeof(v));
        return v;
    }
    uint64_t U64(size_t offset) const {
        uint64_t v = 0;
        memcpy(&v, bytes_ + offset, sizeof(v));
        return v;
    }
    // The NUL-terminated name at offset, at most kMaxNameBytes; false when
    // it does not end inside the file within that.
    bool Name(size_t offset, std::string& name) const {
        // Stops at kMaxNameBytes or at the file's end, whichever comes first.
        for (size_t i = 0; i < kMaxNameBytes && offset + i < size_; ++i) {
            if (bytes_[offset + i] == 0) {
                name.assign(reinterpret_cast<const char*>(bytes_ + offset), i);
                return true;
            }
        }
        return false;
    }

private:
    const unsigned char* bytes_;
    size_t size_;
};

// The section table: where each section's raw bytes lie in the file.
struct Sections {
    size_t table = 0;
    size_t count = 0;
};

// The file offset of rva, with at least length bytes of the same section's
// raw data behind it; false when no section holds it.
bool FileOffset(const Image& image, const Sections& sections, uint32_t rva, size_t length,
                size_t& offset) {
    for (size_t i = 0; i < sections.count; ++i) {
        // VirtualAddress lies at 12, SizeOfRawData at 16 and PointerToRawData at 20 of each
        // 40-byte header; the caller checked the whole table against the file before any lookup.
        const size_t at = sections.table + i * 40;  // IMAGE_SECTION_HEADER
        const uint32_t address = image.U32(at + 12);
        const uint32_t rawSize = image.U32(at + 16);
        const uint32_t rawPointer = image.U32(at + 20);
        // Only raw data counts, since an RVA past SizeOfRawData has no bytes in the file.
        if (rva < address || rva - address >= rawSize)
            continue;
        const size_t inside = rva - address;
        // The first section holding rva decides. With rawSize 0x200, rva 0x1F0 past its start and
        // a length of 20, only 16 bytes remain, so the answer is false and no later section is
        // tried.
        if (rawSize - inside < length || !image.Has(static_cast<size_t>(rawPointer) + inside, length))
            return false;
        offset = static_cast<size_t>(rawPointer) + inside;
        return true;
    }
    return false;
}

}  // namespace

bool ProgramImportsOf(const unsigned char* bytes, size_t size, StringList& names) {
    const Image image(bytes, size);
    // IMAGE_DOS_HEADER: "MZ", e_lfanew at 0x3C.
    if (!image.Has(0, 64) || image.U16(0) != 0x5A4D)
        return false;
    const size_t nt = image.U32(0x3C);
    // "PE\0\0", IMAGE_FILE_HEADER (20 bytes), then the optional header.
    if (!image.Has(nt, 24) || image.U32(nt) != 0x00004550)
        return false;
    // NumberOfSections lies at nt + 6 and SizeOfOptionalHeader at nt + 20.
    const size_t sectionCount = image.U16(nt + 6);
    const size_t optional = nt + 24;
    const size_t optionalSize = image.U16(nt + 20);
    if (!image.Has(optional, optionalSize) || optionalSize < 2)
        return false;
    const uint16_t magic = image.U16(optional);
    bool wide = false;  // PE32+: 64-bit thunks
    size_t directories = 0;
    // The data directories start at offset 96 in a PE32 optional header and at 112 in PE32+;
    // NumberOfRvaAndSizes is the 4-byte field just before them.
    if (magic == 0x10B) {
        directories = 96;
    } else if (magic == 0x20B) {
        directories = 112;
        wide = true;
    } else {
        return false;
    }
    // NumberOfRvaAndSizes, then the import directory (entry 1).
    if (optionalSize < directories + 16 || image.U32(optional + directories - 4) < 2)
        return false;
    // The import entry is the second 8-byte directory, so its RVA lies at directories + 8.
    const uint32_t importRva = image.U32(optional + directories + 8);
    Sections sections;
    // The section table follows the optional header at whatever size the header declares.
    sections.table = optional + optionalSize;
    sections.count = sectionCount;
    if (!image.Has(sections.table, sectionCount * 40))
        return false;
    if (importRva == 0)
        return true;  // imports nothing

    const size_t thunkSize = wide ? 8 : 4;
    size_t listed = 0;
    for (size_t module = 0; module < kMaxModules; ++module) {
        size_t descriptor = 0;  // IMAGE_IMPORT_DESCRIPTOR, 20 bytes
        if (!FileOffset(image, sections, importRva + static_cast<uint32_t>(module * 20), 20,
                        descriptor))
            return false;
        const uint32_t lookup = image.U32(descriptor);  // OriginalFirstThunk
        const uint32_t moduleName = image.U32(descriptor + 12);
        const uint32_t bound = image.U32(descriptor + 16);  // FirstThunk
        // The descriptor list ends with a zeroed entry, and these three fields decide it.
        if (lookup == 0 && moduleName == 0 && bound == 0)
            return true;
        // When OriginalFirstThunk is 0, the FirstThunk list is read instead.
        const uint32_t thunks = lookup ? lookup : bound;
        for (size_t i = 0;; ++i) {
            size_t thunk = 0;
            if (!FileOffset(image, sections, thunks + static_cast<uint32_t>(i * thunkSize),
                            thunkSize, thunk))
                return false;
            const uint64_t entry = wide ? image.U64(thunk) : image.U32(thunk);
            if (entry == 0)
                break;
            // The top bit of a thunk marks an import by ordinal, which has no name to list.
            const uint64_t byOrdinal = wide ? 0x8000000000000000ull : 0x80000000ull;
            if (entry & byOrdinal)
                continue;
            // IMAGE_IMPORT_BY_NAME: a 16-bit hint, then the name.
            size_t hint = 0;
            std::string name;
            // A name's RVA must fit in 32 bits, and the 2-byte hint plus at least one name byte
            // must lie in its section; Name then needs the NUL within kMaxNameBytes.
            if (entry > 0xFFFFFFFFull ||
                !FileOffset(image, sections, static_cast<uint32_t>(entry), 3, hint) ||
                !image.Name(hint + 2, name))
                return false;
            if (++listed > kMaxNames)
                return false;
            names.push_back(name);
        }
    }
    // Reached only after kMaxModules descriptors without the zero terminator.
    return false;
}

bool ReadProgramImports(const std::string& path, StringList& names) {
    FileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    // An empty file is refused here, as a mapping of zero bytes cannot be made; a size beyond
    // SIZE_MAX can only arise where size_t is 32 bits.
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
        return false;
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping)
        return false;
    const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (!view)
        return false;
    const bool read = ProgramImportsOf(static_cast<const unsigned char*>(view),
                                       static_cast<size_t>(size.QuadPart), names);
    // The view is unmapped before returning; the mapping and file handles close when their owners
    // leave scope.
    UnmapViewOfFile(view);
    return read;
}
