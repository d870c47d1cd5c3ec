/*
 * Builds small PE images for the tests, and the stamped images a build is expected to make from
 * them. MakePe lays out a zeroed 0x600-byte file: headers up to 0x200, .text raw data at 0x200 and
 * .rsrc at 0x400. It writes each structure with the little-endian helpers, records in a PeFixture
 * the file offsets that tests patch, and can append a certificate table. It writes the checksum
 * last. Stamped starts from a fixture's bytes, drops any certificate table, writes the 48-byte
 * stamp and recomputes the checksum last, because a byte changed after ChecksumOf would make the
 * checksum stale.
 */
#include "PeFixture.h"

#include "base/Sha256.h"

namespace tooltest {

namespace {

// Writes the low 16 bits of value, low byte first; higher bits are dropped, and at + 1 must
// already lie inside b because the string never grows.
void Put16(std::string& b, size_t at, uint32_t value) {
    b[at] = static_cast<char>(value & 0xFF);
    b[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

// A counted UTF-16 name of the resource directory.
void PutName(std::string& b, size_t at, const char* name) {
    // The code-unit count goes at at and the characters from at + 2, each byte widened to one
    // UTF-16 unit; "DECOY" takes 2 + 10 bytes.
    size_t n = 0;
    for (; name[n]; ++n)
        Put16(b, at + 2 + 2 * n, static_cast<unsigned char>(name[n]));
    Put16(b, at, static_cast<uint32_t>(n));
}

// A resource table of named and numbered entries at at.
void PutTable(std::string& b, size_t at, uint32_t named, uint32_t numbered) {
    // Only the named and numbered entry counts, at offsets 12 and 14 of the 16-byte table header,
    // are written; the other header fields stay zero from the buffer fill, and the entries follow
    // at at + 16.
    Put16(b, at + 12, named);
    Put16(b, at + 14, numbered);
}

// An 8-byte entry: a number, or a name offset with the high bit set, then a target that is a
// subdirectory when the high bit is set and a data entry when it is not; both offsets count from
// the resource directory's start.
void PutEntry(std::string& b, size_t at, uint32_t name, uint32_t target) {
    PutLe32(b, at, name);
    PutLe32(b, at + 4, target);
}

}  // namespace

// Assembles four bytes low byte first; each char goes through unsigned char so that bytes of 0x80
// and above don't sign-extend into the higher bits.
uint32_t Le32At(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

// Overwrites four bytes in place, low byte first; offset + 4 must not exceed the size, because the
// string never grows.
void PutLe32(std::string& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

PeFixture MakePe(const PeParts& parts) {
    // kDir is the high bit that marks a subdirectory or a name offset in resource entries; .rsrc
    // maps RVA 0x2000 to file offset 0x400, so a data entry's RVA is 0x2000 plus its offset inside
    // the directory.
    const uint32_t kRsrcRva = 0x2000, kRsrcRaw = 0x400, kDir = 0x80000000u;
    PeFixture f;
    std::string& b = f.bytes;
    b.assign(0x600, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    // e_lfanew at 0x3C points to the PE signature at 0x80; the file header follows at 0x84 and the
    // optional header at 0x84 + 20 = 0x98.
    PutLe32(b, 0x3C, 0x80);
    b.replace(0x80, 4, std::string("PE\0\0", 4));
    Put16(b, 0x84, parts.plus ? 0x8664 : 0x014C);
    Put16(b, 0x86, 2);
    const uint32_t optionalSize = parts.plus ? 240 : 224;
    Put16(b, 0x94, optionalSize);
    Put16(b, 0x96, parts.plus ? 0x0022 : 0x0102);
    const size_t o = 0x98;
    Put16(b, o, parts.plus ? 0x20B : 0x10B);
    PutLe32(b, o + 4, 0x200);     // SizeOfCode
    PutLe32(b, o + 16, 0x1000);   // AddressOfEntryPoint
    PutLe32(b, o + 20, 0x1000);   // BaseOfCode
    // PE32+ has an 8-byte ImageBase at +24, here 0x140000000; PE32 keeps BaseOfData at +24, left
    // zero, and ImageBase at +28.
    if (parts.plus) {
        PutLe32(b, o + 24, 0x40000000);  // ImageBase, low half
        PutLe32(b, o + 28, 0x1);
    } else {
        PutLe32(b, o + 28, 0x400000);    // ImageBase
    }
    PutLe32(b, o + 32, 0x1000);   // SectionAlignment
    PutLe32(b, o + 36, 0x200);    // FileAlignment
    Put16(b, o + 40, 4);          // operating system version
    Put16(b, o + 48, 4);          // subsystem version
    PutLe32(b, o + 56, 0x3000);   // SizeOfImage
    PutLe32(b, o + 60, 0x200);    // SizeOfHeaders
    f.checksumAt = o + 64;
    Put16(b, o + 68, 2);          // the GUI subsystem
    // The data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+
    // one, right after NumberOfRvaAndSizes; entries are 8 bytes each, so resource (index 2) is at
    // +16 and security (index 4) is at +32.
    const size_t directories = o + (parts.plus ? 112 : 96);
    PutLe32(b, directories - 4, 16);
    f.resourceEntryAt = directories + 8 * 2;
    PutLe32(b, f.resourceEntryAt, kRsrcRva);
    PutLe32(b, f.resourceEntryAt + 4, 0x1B0);
    f.securityEntryAt = directories + 8 * 4;
    // Sections: .text, then .rsrc.
    const size_t table = o + optionalSize;
    const struct {
        const char* name;
        uint32_t virtualSize, rva, rawSize, raw, flags;
    } sections[] = {{".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020},
                    {".rsrc", 0x1B0, kRsrcRva, 0x200, kRsrcRaw, 0x40000040}};
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = table + 40 * i;
        // Both names are five characters long, so replacing five bytes keeps the string's length.
        b.replace(at, 5, sections[i].name);
        PutLe32(b, at + 8, sections[i].virtualSize);
        PutLe32(b, at + 12, sections[i].rva);
        PutLe32(b, at + 16, sections[i].rawSize);
        PutLe32(b, at + 20, sections[i].raw);
        PutLe32(b, at + 36, sections[i].flags);
    }
    f.rsrcSectionAt = table + 40;
    // The 16 bytes of .text at file offset 0x200, where entry point RVA 0x1000 maps, are filled
    // with 0xC3.
    b.replace(0x200, 0x10, 0x10, '\xC3');
    // The resource directory; offsets below are from its start.
    const size_t r = kRsrcRaw;
    PutTable(b, r + 0x000, 0, 2);
    PutEntry(b, r + 0x010, 3, kDir | 0x020);   // RT_ICON
    PutEntry(b, r + 0x018, 10, kDir | 0x038);  // RT_RCDATA
    PutTable(b, r + 0x020, 0, 1);
    PutEntry(b, r + 0x030, 1, kDir | 0x060);
    // The RT_RCDATA table lists its two named entries, in name order, before the numbered one; the
    // name offsets point to counted strings at 0x100 and 0x110.
    PutTable(b, r + 0x038, 2, 1);
    PutEntry(b, r + 0x048, kDir | 0x100, kDir | 0x078);  // DECOY
    PutEntry(b, r + 0x050, kDir | 0x110, kDir | 0x090);  // LORNSTAMP
    PutEntry(b, r + 0x058, 7, kDir | 0x0A8);
    const uint32_t languages[] = {0x060, 0x078, 0x090, 0x0A8};
    const uint32_t dataEntries[] = {0x0C0, 0x0D0, 0x0E0, 0x0F0};
    const uint32_t data[] = {0x160, 0x130, 0x180, 0x170};
    const uint32_t sizes[] = {16, 48, 48, 16};
    // Each of the four leaves (icon, DECOY, LORNSTAMP, id 7) gets a one-entry language table for
    // 0x409 and a data entry; for LORNSTAMP that is table 0x90, data entry 0xE0, RVA 0x2000 +
    // 0x180 and 48 bytes, ending at 0x1B0, the directory size.
    for (size_t i = 0; i < 4; ++i) {
        PutTable(b, r + languages[i], 0, 1);
        PutEntry(b, r + languages[i] + 16, 0x409, dataEntries[i]);
        PutLe32(b, r + dataEntries[i], kRsrcRva + data[i]);
        PutLe32(b, r + dataEntries[i] + 4, sizes[i]);
    }
    PutName(b, r + 0x100, "DECOY");
    // Both names have the same length, so every offset stays the same.
    PutName(b, r + 0x110, parts.stamp ? "LORNSTAMP" : "LORNSTAMQ");
    // 48 bytes: a 16-byte header (the text plus four zeros), then 32 zero digest bytes; the decoy
    // keeps the header and fills the digest with 0xAA.
    const std::string emptyStamp = std::string("lorn-stamp 1") + std::string(36, '\0');
    const std::string decoy = emptyStamp.substr(0, 16) + std::string(32, '\xAA');
    b.replace(r + 0x130, 48, decoy);
    b.replace(r + 0x160, 16, 16, '\x11');
    b.replace(r + 0x170, 16, 16, '\x77');
    b.replace(r + 0x180, 48, emptyStamp);
    f.rcdataIdAt = r + 0x018;
    f.rcdataTargetAt = r + 0x01C;
    f.stampNameAt = r + 0x110;
    f.stampEntryAt = r + 0x050;
    f.stampLanguagesAt = r + 0x090;
    // The target field of the entry that follows the 16-byte table header at 0x90.
    f.stampLanguageAt = r + 0x0A4;
    f.stampDataEntryAt = r + 0x0E0;
    f.stampAt = r + 0x180;
    f.decoyAt = r + 0x130;
    if (parts.certificate) {
        // WIN_CERTIFICATE: length, revision 2.0, PKCS#7 signed data; 8-aligned.
        const uint32_t length = static_cast<uint32_t>((8 + parts.certificate + 7) / 8 * 8);
        f.certificateAt = b.size();
        std::string table(length, '\x5A');
        PutLe32(table, 0, length);
        Put16(table, 4, 0x0200);
        Put16(table, 6, 0x0002);
        b += table;
        // The security entry holds a file offset, here 0x600, not an RVA.
        PutLe32(b, f.securityEntryAt, static_cast<uint32_t>(f.certificateAt));
        PutLe32(b, f.securityEntryAt + 4, length);
    }
    // Written last, so the checksum covers the certificate and every other byte written above.
    PutLe32(b, f.checksumAt, ChecksumOf(b, f.checksumAt));
    return f;
}

std::string Stamped(const PeFixture& fixture, const std::string& manifest) {
    std::string bytes = fixture.bytes;
    // A signed fixture loses its certificate table and both fields of its security entry, so the
    // result carries no signature.
    if (fixture.certificateAt) {
        bytes.resize(fixture.certificateAt);
        PutLe32(bytes, fixture.securityEntryAt, 0);
        PutLe32(bytes, fixture.securityEntryAt + 4, 0);
    }
    // The 64 hex digits become 32 bytes, two digits each, placed after the 16-byte header, which
    // gives the 48-byte layout MakePe wrote.
    const std::string hex = Sha256Hex(manifest.data(), manifest.size());
    std::string stamp = std::string("lorn-stamp 1") + std::string(4, '\0');
    for (size_t i = 0; i < hex.size(); i += 2)
        stamp += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    bytes.replace(fixture.stampAt, stamp.size(), stamp);
    PutLe32(bytes, fixture.checksumAt, ChecksumOf(bytes, fixture.checksumAt));
    return bytes;
}

// bytes is a copy, so zeroing the CheckSum field leaves the caller's image untouched while the
// field counts as zero in the sum.
uint32_t ChecksumOf(std::string bytes, size_t checksumAt) {
    PutLe32(bytes, checksumAt, 0);
    uint64_t sum = 0;
    // Little-endian 16-bit words; an odd last byte counts as a word on its own.
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint64_t word = static_cast<unsigned char>(bytes[i]);
        if (i + 1 < bytes.size())
            word |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        sum += word;
    }
    // Carries are folded back until 16 bits remain; 0x2FFFE becomes 0xFFFE + 2 = 0x10000, and then
    // 0x0001.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    // The file length is added after folding.
    return static_cast<uint32_t>(sum + bytes.size());
}

}  // namespace tooltest
