#include "tools/lorntool/MsiFile.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/lorntool/FileSys.h"

namespace {

// A compound file: a 512-byte header, then sectors; sector n begins at
// (n + 1) * sector size. Chains of sectors run through the FAT; streams
// under the mini stream cutoff live in 64-byte mini sectors of the root
// entry's stream, chained through the mini FAT.
const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
const uint32_t kEndOfChain = 0xFFFFFFFE;
const uint32_t kMaxSector = 0xFFFFFFFA;
// Header fields, by offset.
const size_t H_SECTOR_SHIFT = 0x1E;       // 9 (512) or 12 (4096)
const size_t H_MINI_SHIFT = 0x20;         // 6 (64)
const size_t H_FAT_SECTORS = 0x2C;        // number of FAT sectors
const size_t H_FIRST_DIR = 0x30;          // first directory sector
const size_t H_MINI_CUTOFF = 0x38;        // 4096
const size_t H_FIRST_MINI_FAT = 0x3C;     // first mini FAT sector
const size_t H_FIRST_DIFAT = 0x44;        // first DIFAT sector
const size_t H_DIFAT = 0x4C;              // the first 109 FAT sector numbers
// A directory entry: 128 bytes.
const size_t D_NAME_BYTES = 0x40;         // the name's length in bytes, with its NUL
const size_t D_TYPE = 0x42;               // 1 storage, 2 stream, 5 root
const size_t D_START = 0x74;              // first sector
const size_t D_SIZE = 0x78;               // stream size (low 32 bits)
// The summary information property set: PID_TEMPLATE, a VT_LPSTR.
const uint32_t PID_TEMPLATE = 7;
const uint32_t VT_LPSTR = 0x1E;

uint32_t Le32(const std::string& b, size_t at) {
    if (at + 4 > b.size() || at + 4 < at)
        return 0;
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t Le16(const std::string& b, size_t at) {
    if (at + 2 > b.size())
        return 0;
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

class Compound {
public:
    explicit Compound(const std::string& bytes) : b_(bytes) {}

    bool Stream(const std::u16string& name, std::string& out) {
        if (b_.size() < 512 || b_.compare(0, 8, kSignature, 8) != 0)
            return false;
        const uint16_t shift = Le16(b_, H_SECTOR_SHIFT);
        const uint16_t miniShift = Le16(b_, H_MINI_SHIFT);
        if ((shift != 9 && shift != 12) || miniShift != 6)
            return false;
        sector_ = size_t(1) << shift;
        sectors_ = b_.size() / sector_ - 1;
        if (!ReadFat())
            return false;
        std::string dir;
        if (!Chain(fat_, Le32(b_, H_FIRST_DIR), dir))
            return false;
        std::string miniStream;
        const uint32_t cutoff = Le32(b_, H_MINI_CUTOFF);
        for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
            const int type = static_cast<unsigned char>(dir[at + D_TYPE]);
            const uint32_t start = Le32(dir, at + D_START), size = Le32(dir, at + D_SIZE);
            if (type == 5) {
                if (!Chain(fat_, start, miniStream))
                    return false;
                miniStream.resize(std::min<size_t>(miniStream.size(), size));
            }
            if (type != 2 || !SameName(dir, at, name))
                continue;
            if (size >= cutoff) {
                if (!Chain(fat_, start, out))
                    return false;
            } else {
                std::vector<uint32_t> miniFat;
                std::string miniFatBytes;
                if (!Chain(fat_, Le32(b_, H_FIRST_MINI_FAT), miniFatBytes))
                    return false;
                for (size_t k = 0; k + 4 <= miniFatBytes.size(); k += 4)
                    miniFat.push_back(Le32(miniFatBytes, k));
                if (!MiniChain(miniFat, miniStream, start, out))
                    return false;
            }
            if (out.size() < size)
                return false;
            out.resize(size);
            return true;
        }
        return false;
    }

private:
    bool ReadFat() {
        std::vector<uint32_t> fatSectors;
        const uint32_t count = Le32(b_, H_FAT_SECTORS);
        for (size_t k = 0; k < 109 && fatSectors.size() < count; ++k)
            fatSectors.push_back(Le32(b_, H_DIFAT + 4 * k));
        uint32_t difat = Le32(b_, H_FIRST_DIFAT);
        for (size_t guard = 0; fatSectors.size() < count && difat <= kMaxSector; ++guard) {
            if (guard > sectors_ || difat >= sectors_)
                return false;
            const size_t base = (difat + 1) * sector_;
            for (size_t k = 0; k + 1 < sector_ / 4 && fatSectors.size() < count; ++k)
                fatSectors.push_back(Le32(b_, base + 4 * k));
            difat = Le32(b_, base + sector_ - 4);
        }
        for (uint32_t s : fatSectors) {
            if (s >= sectors_)
                return false;
            for (size_t k = 0; k < sector_ / 4; ++k)
                fat_.push_back(Le32(b_, (s + 1) * sector_ + 4 * k));
        }
        return true;
    }

    // The sectors of a chain, appended to out; a loop or a sector past the
    // file is a failure.
    bool Chain(const std::vector<uint32_t>& fat, uint32_t start, std::string& out) {
        for (size_t guard = 0; start != kEndOfChain; ++guard) {
            if (guard > sectors_ || start >= sectors_ || start >= fat.size())
                return false;
            out.append(b_, (start + 1) * sector_, sector_);
            start = fat[start];
        }
        return true;
    }

    bool MiniChain(const std::vector<uint32_t>& miniFat, const std::string& miniStream,
                   uint32_t start, std::string& out) {
        const size_t count = miniStream.size() / 64;
        for (size_t guard = 0; start != kEndOfChain; ++guard) {
            if (guard > count || start >= count || start >= miniFat.size())
                return false;
            out.append(miniStream, start * size_t(64), 64);
            start = miniFat[start];
        }
        return true;
    }

    static bool SameName(const std::string& dir, size_t at, const std::u16string& name) {
        const uint16_t bytes = Le16(dir, at + D_NAME_BYTES);
        if (bytes != (name.size() + 1) * 2)
            return false;
        for (size_t k = 0; k < name.size(); ++k) {
            if (Le16(dir, at + 2 * k) != name[k])
                return false;
        }
        return true;
    }

    const std::string& b_;
    size_t sector_ = 512;
    size_t sectors_ = 0;
    std::vector<uint32_t> fat_;
};

}  // namespace

bool MsiTemplateOf(const std::string& bytes, std::string& text) {
    std::string set;
    if (!Compound(bytes).Stream(u"\x0005SummaryInformation", set))
        return false;
    // The property set: its first section's offset at 44; in the section,
    // the count at 4, then (id, offset) pairs from 8, offsets from its start.
    const uint32_t section = Le32(set, 44);
    const uint32_t count = Le32(set, size_t(section) + 4);
    for (uint32_t k = 0; k < count && k < 1024; ++k) {
        const size_t pair = size_t(section) + 8 + 8 * size_t(k);
        if (pair + 8 > set.size())
            return false;
        if (Le32(set, pair) != PID_TEMPLATE)
            continue;
        const size_t value = size_t(section) + Le32(set, pair + 4);
        if (Le32(set, value) != VT_LPSTR)
            return false;
        const uint32_t length = Le32(set, value + 4);
        if (value + 8 > set.size() || length > set.size() - value - 8)
            return false;
        text = set.substr(value + 8, length);
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        return true;
    }
    return false;
}

bool MsiTemplate(const std::string& path, std::string& text) {
    std::string bytes, reason;
    // An installer package of more than 2 GiB is not looked into.
    if (fsys::ReadRegular(path, 0x7FFFFFFF, bytes, reason) != fsys::READ_OK)
        return false;
    return MsiTemplateOf(bytes, text);
}

bool MsiFor32Bit(const std::string& text) {
    const std::string platform = text.substr(0, text.find(';'));
    return platform.empty() || platform == "Intel";
}
