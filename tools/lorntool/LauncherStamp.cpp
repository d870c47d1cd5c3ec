#include "tools/lorntool/LauncherStamp.h"

#include <cstring>
#include <vector>

namespace {

// Offsets of the PE format: the DOS header's e_lfanew, the fields of the
// file header after "PE\0\0", and those of the optional header.
const size_t kLfanew = 0x3C;
const size_t kMachine = 4;             // after the signature
const size_t kSectionCount = 6;
const size_t kOptionalHeaderSize = 20;
const size_t kOptionalHeader = 24;     // signature and file header
const size_t kChecksum = 64;           // in the optional header, PE32 and PE32+
const size_t kDirectoryCount32 = 92;   // NumberOfRvaAndSizes, PE32
const size_t kDirectoryCount64 = 108;  // the same, PE32+
const uint16_t kMagic32 = 0x10B;
const uint16_t kMagic64 = 0x20B;
const size_t kSectionHeaderSize = 40;
const uint32_t kResourceDirectory = 2;  // IMAGE_DIRECTORY_ENTRY_RESOURCE
const uint32_t kSecurityDirectory = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
const uint32_t kRcdata = 10;            // RT_RCDATA
// An IMAGE_RESOURCE_DIRECTORY: characteristics, time stamp, version (16
// bytes up to the counts of named and of numbered entries, 2 bytes each),
// then 8-byte entries: a name (high bit: the offset of a counted UTF-16
// string; else a number) and a target (high bit: the offset of a directory
// of the next level; else of a data entry). Offsets are from the resource
// directory's start.
const size_t kResourceTableSize = 16;
const size_t kResourceEntrySize = 8;
const uint32_t kHighBit = 0x80000000u;
// IMAGE_RESOURCE_DATA_ENTRY: the data's RVA, its size, code page, reserved.
const size_t kResourceDataSize = 16;

struct Section {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : b_(bytes) {}

    bool Has(uint64_t at, uint64_t size) const { return at <= b_.size() && size <= b_.size() - at; }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8); }
    uint32_t U32(size_t at) const {
        return static_cast<uint32_t>(U16(at)) | static_cast<uint32_t>(U16(at + 2)) << 16;
    }

    // The file offset of size bytes at rva: one section must hold all of
    // them among its bytes in the file.
    bool RvaToOffset(uint64_t rva, uint64_t size, size_t& offset) const {
        for (const Section& s : sections_) {
            // A section's bytes in memory that the file holds; a virtual size
            // of 0 stands for the raw size.
            const uint64_t inFile =
                s.virtualSize && s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
            if (rva < s.virtualAddress || rva - s.virtualAddress > inFile ||
                size > inFile - (rva - s.virtualAddress))
                continue;
            offset = static_cast<size_t>(s.rawOffset + (rva - s.virtualAddress));
            return true;
        }
        return false;
    }

    std::vector<Section> sections_;

private:
    uint32_t Byte(size_t at) const { return static_cast<unsigned char>(b_[at]); }
    const std::string& b_;
};

int Malformed(LauncherImage& image, const std::string& reason) {
    image.reason = reason;
    return image.kind = LAUNCHER_MALFORMED;
}

// The resource table at offset below the resource directory: its entries'
// file offset and count. False when it does not lie in the file.
bool Table(const Reader& r, uint32_t base, uint32_t offset, size_t& entries, size_t& count) {
    size_t at = 0;
    if (!r.RvaToOffset(static_cast<uint64_t>(base) + offset, kResourceTableSize, at))
        return false;
    count = static_cast<size_t>(r.U16(at + 12)) + r.U16(at + 14);
    if (!r.RvaToOffset(static_cast<uint64_t>(base) + offset,
                       kResourceTableSize + count * kResourceEntrySize, at))
        return false;
    entries = at + kResourceTableSize;
    return true;
}

// Whether a named entry's name, a counted UTF-16 string at offset below the
// resource directory, is name (ASCII, matched without regard to case, as
// the loader matches names). False also when the string leaves the file.
bool NameIs(const Reader& r, uint32_t base, uint32_t offset, const char* name, bool& inside) {
    size_t at = 0;
    inside = r.RvaToOffset(static_cast<uint64_t>(base) + offset, 2, at);
    if (!inside)
        return false;
    const size_t length = r.U16(at);
    inside = r.RvaToOffset(static_cast<uint64_t>(base) + offset, 2 + 2 * length, at);
    if (!inside || length != strlen(name))
        return false;
    for (size_t i = 0; i < length; ++i) {
        uint16_t c = r.U16(at + 2 + 2 * i);
        if (c >= 'a' && c <= 'z')
            c = static_cast<uint16_t>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(name[i]))
            return false;
    }
    return true;
}

// The stamp resource below the resource directory at base (an RVA).
int FindStamp(const Reader& r, const std::string& bytes, uint32_t base, LauncherImage& image) {
    size_t entries = 0, count = 0;
    if (!Table(r, base, 0, entries, count))
        return Malformed(image, "the resource directory lies outside the file's sections");
    // Level 1: the type RT_RCDATA, a numbered entry.
    uint32_t names = 0;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        const uint32_t name = r.U32(entries + i * kResourceEntrySize);
        const uint32_t target = r.U32(entries + i * kResourceEntrySize + 4);
        if (name != kRcdata)
            continue;
        if (!(target & kHighBit))
            return Malformed(image, "the resource type RT_RCDATA is no directory");
        names = target & ~kHighBit;
        found = true;
    }
    if (!found)
        return image.kind = LAUNCHER_NO_STAMP;
    // Level 2: the entry named LORNSTAMP.
    if (!Table(r, base, names, entries, count))
        return Malformed(image, "the RT_RCDATA resources lie outside the file's sections");
    uint32_t languages = 0;
    found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        const uint32_t name = r.U32(entries + i * kResourceEntrySize);
        const uint32_t target = r.U32(entries + i * kResourceEntrySize + 4);
        if (!(name & kHighBit))
            continue;
        bool inside = false;
        const bool match = NameIs(r, base, name & ~kHighBit, STAMP_RESOURCE_NAME, inside);
        if (!inside)
            return Malformed(image, "a resource name lies outside the file's sections");
        if (!match)
            continue;
        if (!(target & kHighBit))
            return Malformed(image, std::string("the resource ") + STAMP_RESOURCE_NAME +
                                        " has no language directory");
        languages = target & ~kHighBit;
        found = true;
    }
    if (!found)
        return image.kind = LAUNCHER_NO_STAMP;
    // Level 3: its first language, a data entry.
    const std::string what = std::string("the resource ") + STAMP_RESOURCE_NAME;
    if (!Table(r, base, languages, entries, count))
        return Malformed(image, what + ": its language directory lies outside the file's sections");
    if (count == 0)
        return Malformed(image, what + " has no language entry");
    const uint32_t target = r.U32(entries + 4);
    if (target & kHighBit)
        return Malformed(image, what + ": its language entry is a directory, not data");
    size_t entry = 0;
    if (!r.RvaToOffset(static_cast<uint64_t>(base) + target, kResourceDataSize, entry))
        return Malformed(image, what + ": its data entry lies outside the file's sections");
    const uint32_t dataRva = r.U32(entry);
    const uint32_t size = r.U32(entry + 4);
    size_t data = 0;
    if (!r.RvaToOffset(dataRva, size, data))
        return Malformed(image, what + ": its data lies outside the file's sections");
    if (size != STAMP_SIZE)
        return Malformed(image, what + " is " + std::to_string(size) + " bytes, not " +
                                    std::to_string(STAMP_SIZE));
    image.stamp = ReadStamp(bytes.data() + data, size, &image.stampSha256);
    if (image.stamp == STAMP_NONE)
        return Malformed(image, what + " does not begin with '" + STAMP_MAGIC + "'");
    image.stampOffset = data;
    return image.kind = LAUNCHER_STAMP;
}

}  // namespace

int InspectLauncher(const std::string& bytes, LauncherImage& image) {
    image = LauncherImage();
    Reader r(bytes);
    if (!r.Has(0, 0x40) || bytes.compare(0, 2, "MZ") != 0)
        return image.kind = LAUNCHER_NOT_PE;
    const uint32_t pe = r.U32(kLfanew);
    if (!r.Has(pe, 4) || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return image.kind = LAUNCHER_NOT_PE;
    if (!r.Has(pe, kOptionalHeader))
        return Malformed(image, "the file header is cut short");
    image.machine = r.U16(pe + kMachine);
    const size_t optional = pe + kOptionalHeader;
    const size_t optionalSize = r.U16(pe + kOptionalHeaderSize);
    if (!r.Has(optional, optionalSize))
        return Malformed(image, "the optional header is cut short");
    const uint16_t magic = optionalSize >= 2 ? r.U16(optional) : 0;
    if (magic != kMagic32 && magic != kMagic64)
        return Malformed(image, "no optional header of PE32 or PE32+");
    const size_t countAt = magic == kMagic32 ? kDirectoryCount32 : kDirectoryCount64;
    if (optionalSize < countAt + 4)
        return Malformed(image, "the optional header is too short for its data directories");
    image.checksumOffset = optional + kChecksum;
    const uint32_t directories = r.U32(optional + countAt);
    const size_t directoryAt = optional + countAt + 4;
    if (directories > (optionalSize - countAt - 4) / 8)
        return Malformed(image, "the data directories run past the optional header");
    const size_t sectionCount = r.U16(pe + kSectionCount);
    const size_t sectionTable = optional + optionalSize;
    if (!r.Has(sectionTable, sectionCount * kSectionHeaderSize))
        return Malformed(image, "the section table is cut short");
    uint64_t sectionsEnd = sectionTable + sectionCount * kSectionHeaderSize;
    for (size_t i = 0; i < sectionCount; ++i) {
        const size_t at = sectionTable + i * kSectionHeaderSize;
        Section s;
        s.virtualSize = r.U32(at + 8);
        s.virtualAddress = r.U32(at + 12);
        s.rawSize = r.U32(at + 16);
        s.rawOffset = r.U32(at + 20);
        if (s.rawSize && !r.Has(s.rawOffset, s.rawSize))
            return Malformed(image, "section " + std::to_string(i + 1) + " runs past the file's end");
        if (s.rawSize && s.rawOffset + static_cast<uint64_t>(s.rawSize) > sectionsEnd)
            sectionsEnd = s.rawOffset + static_cast<uint64_t>(s.rawSize);
        r.sections_.push_back(s);
    }
    if (directories > kSecurityDirectory) {
        image.securityEntry = directoryAt + 8 * kSecurityDirectory;
        image.certificateOffset = r.U32(image.securityEntry);
        image.certificateSize = r.U32(image.securityEntry + 4);
        // The certificate table is a file offset, not an RVA, and comes
        // after everything else: a signature appends it.
        if (image.certificateSize &&
            (image.certificateOffset < sectionsEnd ||
             static_cast<uint64_t>(image.certificateOffset) + image.certificateSize !=
                 bytes.size()))
            return Malformed(image, "the signature's certificate table does not end the file");
    }
    if (directories <= kResourceDirectory)
        return image.kind = LAUNCHER_NO_STAMP;
    const uint32_t resources = r.U32(directoryAt + 8 * kResourceDirectory);
    if (resources == 0)
        return image.kind = LAUNCHER_NO_STAMP;
    return FindStamp(r, bytes, resources, image);
}

uint32_t PeChecksum(const std::string& bytes, size_t checksumOffset) {
    uint32_t sum = 0;
    auto byte = [&](size_t at) -> uint32_t {
        return at >= checksumOffset && at - checksumOffset < 4
                   ? 0
                   : static_cast<unsigned char>(bytes[at]);
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        sum += byte(i) | (i + 1 < bytes.size() ? byte(i + 1) << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + static_cast<uint32_t>(bytes.size());
}

bool StampLauncher(std::string& bytes, const std::string& sha256, StampOutcome& outcome,
                   std::string& error) {
    outcome = StampOutcome();
    LauncherImage image;
    outcome.kind = InspectLauncher(bytes, image);
    if (outcome.kind == LAUNCHER_MALFORMED) {
        error = image.reason;
        return false;
    }
    if (outcome.kind != LAUNCHER_STAMP)
        return true;
    const std::string stamp = StampBytes(sha256);
    if (stamp.size() != STAMP_SIZE) {
        error = "'" + sha256 + "' is no SHA-256 digest";
        return false;
    }
    std::string edited = bytes;
    if (image.Signed()) {
        edited.resize(image.certificateOffset);
        edited.replace(image.securityEntry, 8, 8, '\0');
    }
    edited.replace(image.stampOffset, STAMP_SIZE, stamp);
    const uint32_t checksum = PeChecksum(edited, image.checksumOffset);
    for (size_t i = 0; i < 4; ++i)
        edited[image.checksumOffset + i] = static_cast<char>(checksum >> (8 * i) & 0xFF);
    // A stamp that lies over the headers or its own directory would not read
    // back: such a file is refused rather than placed damaged.
    LauncherImage stamped;
    if (InspectLauncher(edited, stamped) != LAUNCHER_STAMP || stamped.stamp != STAMP_FILLED ||
        stamped.stampSha256 != sha256 || stamped.Signed()) {
        error = std::string("the resource ") + STAMP_RESOURCE_NAME +
                " lies over other parts of the file: the stamp does not read back";
        return false;
    }
    bytes.swap(edited);
    outcome.signatureRemoved = image.Signed();
    outcome.stamped = true;
    return true;
}
