// The reader against a small image built here, whole and damaged, and
// against cut copies of the real launcher.
#include "PeImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Layout of the built image. One section, raw data at RAW, rva SECTION_RVA:
//   +0x000  import descriptor naming KERNEL32.dll, then the closing one
//   +0x028  delay-import descriptor naming dbghelp.dll, then the closing one
//   +0x070  "KERNEL32.dll"
//   +0x080  "dbghelp.dll"
//   +0x100  resource directory: type 5, id 102, language 0x0804, whose
//           data entry at +0x48 names the 8 bytes "ABCDEFGH" at +0x58
//   +0x160  0xCC to the section's end, so no string ends there by chance
const uint32_t PE_AT = 0x40;
const uint32_t FILE_HEADER = PE_AT + 4;
const uint32_t OPTIONAL = FILE_HEADER + 20;
const uint32_t PE32_DIRECTORIES = OPTIONAL + 0x60;
// The PE32 section table follows the 16 data directories of 8 bytes: 0x58 + 0x60 + 0x80 = 0x138.
// Its one 40-byte header ends at 0x160, before RAW. The PE32+ layout puts everything 0x10 further
// on, so these named offsets hold only for PE32.
const uint32_t PE32_SECTION_TABLE = PE32_DIRECTORIES + 16 * 8;
const uint32_t RAW = 0x200;
const uint32_t RAW_SIZE = 0x200;
const uint32_t SECTION_RVA = 0x1000;
const uint32_t RES = RAW + 0x100;
// Covers three one-entry tables of 0x18 bytes each, the 16-byte data entry at 0x48 and the 8 data
// bytes at 0x58, which end at 0x60.
const uint32_t RES_SIZE = 0x60;
const uint64_t IMAGE_BASE = 0x400000;

// Low byte first; bits of v above 16 are dropped, which Put32 relies on when it passes v >> 16.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Copies the terminating NUL too, so the reader's name scan stops inside the section.
void PutText(std::vector<uint8_t>& b, size_t at, const char* text) {
    memcpy(b.data() + at, text, strlen(text) + 1);
}

// Builds a 0x400-byte zero-filled file that the rest of the tests patch or cut. Its headers are
// exactly as large as Parse requires. The zero bytes behind each import list serve as its closing
// descriptor.
std::vector<uint8_t> BuildImage(bool pe32plus) {
    std::vector<uint8_t> b(RAW + RAW_SIZE, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, PE_AT);
    memcpy(b.data() + PE_AT, "PE\0\0", 4);

    // The optional header is 0x60 + 0x80 = 0xE0 bytes for PE32 and 0x70 + 0x80 = 0xF0 for PE32+.
    const uint32_t directories = OPTIONAL + (pe32plus ? 0x70 : 0x60);
    const uint32_t optionalSize = directories - OPTIONAL + 16 * 8;
    Put16(b, FILE_HEADER, pe32plus ? 0x8664 : 0x14C);
    Put16(b, FILE_HEADER + 0x02, 1);
    Put16(b, FILE_HEADER + 0x10, optionalSize);
    Put16(b, OPTIONAL, pe32plus ? 0x20B : 0x10B);
    if (pe32plus) {
        Put32(b, OPTIONAL + 0x18, static_cast<uint32_t>(IMAGE_BASE));
    } else {
        Put32(b, OPTIONAL + 0x1C, static_cast<uint32_t>(IMAGE_BASE));
    }
    Put16(b, OPTIONAL + 0x44, 2);
    // 16 directories fill the header exactly: (0xE0 - 0x60) / 8 = 16, so one more makes Parse
    // fail.
    Put32(b, directories - 4, 16);
    Put32(b, directories + 8 * 1, SECTION_RVA);
    // 40 bytes is one 20-byte descriptor plus the all-zero one that ends the list.
    Put32(b, directories + 8 * 1 + 4, 40);
    Put32(b, directories + 8 * 2, SECTION_RVA + 0x100);
    Put32(b, directories + 8 * 2 + 4, RES_SIZE);
    Put32(b, directories + 8 * 13, SECTION_RVA + 0x28);
    // 64 bytes is two 32-byte delay descriptors, the second left zero.
    Put32(b, directories + 8 * 13 + 4, 64);

    const uint32_t section = OPTIONAL + optionalSize;
    memcpy(b.data() + section, ".rdata", 6);
    // Virtual size equals raw size, so RvaToOffset maps all 0x200 bytes of the section.
    Put32(b, section + 0x08, RAW_SIZE);
    Put32(b, section + 0x0C, SECTION_RVA);
    Put32(b, section + 0x10, RAW_SIZE);
    Put32(b, section + 0x14, RAW);

    Put32(b, RAW + 0x0C, SECTION_RVA + 0x70);
    // Bit 0 set makes the name field an rva, so no image base is subtracted.
    Put32(b, RAW + 0x28, 1);  // rva-based
    Put32(b, RAW + 0x28 + 4, SECTION_RVA + 0x80);
    PutText(b, RAW + 0x70, "KERNEL32.dll");
    PutText(b, RAW + 0x80, "dbghelp.dll");

    // Each table has no named entries and one id entry. A target with the top bit names the next
    // table (0x18, then 0x30); the language entry's plain 0x48 names the data entry.
    Put16(b, RES + 0x0E, 1);
    Put32(b, RES + 0x10, 5);
    Put32(b, RES + 0x14, 0x80000000u | 0x18);
    Put16(b, RES + 0x18 + 0x0E, 1);
    Put32(b, RES + 0x28, 102);
    Put32(b, RES + 0x2C, 0x80000000u | 0x30);
    Put16(b, RES + 0x30 + 0x0E, 1);
    Put32(b, RES + 0x40, 0x0804);
    Put32(b, RES + 0x44, 0x48);
    // Section offset 0x158 is RES + 0x58, the 8 text bytes.
    Put32(b, RES + 0x48, SECTION_RVA + 0x158);
    Put32(b, RES + 0x4C, 8);
    memcpy(b.data() + RES + 0x58, "ABCDEFGH", 8);
    // From RAW + 0x160 on, no zero byte remains, so a name pointed there finds no NUL before the
    // section's end.
    std::fill(b.begin() + RES + RES_SIZE, b.end(), 0xCC);
    return b;
}

// Any result other than PE_OK gives "", so an empty string cannot tell an absent resource from a
// damaged one.
std::string ResourceText(const PeImage& image, uint16_t type, uint16_t id, uint16_t language) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (image.FindResource(type, id, language, &data, &size) != PE_OK)
        return "";
    return std::string(reinterpret_cast<const char*>(data), size);
}

TEST(PeImage, ReadsTheBuiltImage) {
    for (bool pe32plus : {false, true}) {
        SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
        PeImage image;
        ASSERT_TRUE(image.Parse(BuildImage(pe32plus)));
        EXPECT_EQ(pe32plus ? 0x8664 : 0x14C, image.Machine());
        EXPECT_EQ(pe32plus ? PE_MAGIC_PE32PLUS : PE_MAGIC_PE32, image.Magic());
        EXPECT_EQ(2, image.Subsystem());
        ASSERT_EQ(1u, image.Sections().size());
        EXPECT_EQ(".rdata", image.Sections()[0].name);

        uint32_t offset = 0;
        EXPECT_TRUE(image.RvaToOffset(SECTION_RVA + 0x158, 8, &offset));
        EXPECT_EQ(RES + 0x58, offset);
        // The section's last byte maps. Two bytes from there would leave the section, and one
        // below its start matches no section.
        EXPECT_TRUE(image.RvaToOffset(SECTION_RVA + RAW_SIZE - 1, 1, &offset));
        EXPECT_FALSE(image.RvaToOffset(SECTION_RVA + RAW_SIZE - 1, 2, &offset));
        EXPECT_FALSE(image.RvaToOffset(SECTION_RVA - 1, 1, &offset));

        std::vector<std::string> names;
        EXPECT_STREQ("PE_OK", PeResultToString(image.ImportNames(PE_DIR_IMPORT, &names)));
        EXPECT_EQ(std::vector<std::string>{"KERNEL32.dll"}, names);
        EXPECT_STREQ("PE_OK", PeResultToString(image.ImportNames(PE_DIR_DELAY_IMPORT, &names)));
        EXPECT_EQ(std::vector<std::string>{"dbghelp.dll"}, names);
        EXPECT_EQ("ABCDEFGH", ResourceText(image, 5, 102, 0x0804));
    }
}

// Attributes 0 make the name field an address: 0x400000 + 0x1080. The reader subtracts the image
// base to get back rva 0x1080.
TEST(PeImage, DelayImportNamedByAddress) {
    std::vector<uint8_t> bytes = BuildImage(false);
    Put32(bytes, RAW + 0x28, 0);
    Put32(bytes, RAW + 0x28 + 4, static_cast<uint32_t>(IMAGE_BASE) + SECTION_RVA + 0x80);
    PeImage image;
    ASSERT_TRUE(image.Parse(bytes));
    std::vector<std::string> names;
    EXPECT_STREQ("PE_OK", PeResultToString(image.ImportNames(PE_DIR_DELAY_IMPORT, &names)));
    EXPECT_EQ(std::vector<std::string>{"dbghelp.dll"}, names);
}

// One field of the built image overwritten: width 2 or 4 bytes, 0 for none.
struct Patch {
    uint32_t at;
    int width;
    uint32_t value;
};

// Width 0 leaves the bytes as built, which the unpatched cases use.
void Apply(const Patch& patch, std::vector<uint8_t>& bytes) {
    if (patch.width == 2)
        Put16(bytes, patch.at, patch.value);
    else if (patch.width == 4)
        Put32(bytes, patch.at, patch.value);
}

TEST(PeImage, AbsentIsNotDamage) {
    struct Case {
        const char* what;
        Patch patch;
        uint16_t type, id, language;
    };
    // The first three miss at the type, id or language level. A zero resource directory size makes
    // Directory report none. A count of 2 leaves no directory at index 2.
    const Case cases[] = {
        {"another id", {0, 0, 0}, 5, 103, 0x0804},
        {"another language", {0, 0, 0}, 5, 102, 0x0409},
        {"another type", {0, 0, 0}, 6, 102, 0x0804},
        {"no resource directory", {PE32_DIRECTORIES + 8 * 2 + 4, 4, 0}, 5, 102, 0x0804},
        {"directories end before it", {PE32_DIRECTORIES - 4, 4, 2}, 5, 102, 0x0804},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = BuildImage(false);
        Apply(c.patch, bytes);
        PeImage image;
        ASSERT_TRUE(image.Parse(bytes));
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_STREQ("PE_ABSENT",
                     PeResultToString(image.FindResource(c.type, c.id, c.language, &data, &size)));
        EXPECT_EQ(nullptr, data);
    }

    // A zero-sized delay-import directory counts as absent, not corrupt.
    std::vector<uint8_t> bytes = BuildImage(false);
    Put32(bytes, PE32_DIRECTORIES + 8 * 13 + 4, 0);
    PeImage image;
    ASSERT_TRUE(image.Parse(bytes));
    std::vector<std::string> names;
    EXPECT_STREQ("PE_ABSENT", PeResultToString(image.ImportNames(PE_DIR_DELAY_IMPORT, &names)));
}

enum ReadStage {
    STAGE_NONE = 0,  // the whole read succeeded
    STAGE_PARSE = 1,
    STAGE_IMPORTS = 2,
    STAGE_DELAY_IMPORTS = 3,
    STAGE_RESOURCE = 4,
};

struct ReadOutcome {
    ReadStage failedAt;
    PeResult result;  // of the failed stage
};

// Reads what the launcher checks read: headers, both import lists and a
// resource. Stops at the first stage that does not give PE_OK.
ReadOutcome ReadAll(std::vector<uint8_t> bytes, uint16_t type, uint16_t id, uint16_t language) {
    PeImage image;
    // Parse gives only a bool, so its failure is reported as PE_CORRUPT.
    if (!image.Parse(std::move(bytes)))
        return {STAGE_PARSE, PE_CORRUPT};
    std::vector<std::string> names;
    PeResult result = image.ImportNames(PE_DIR_IMPORT, &names);
    if (result != PE_OK)
        return {STAGE_IMPORTS, result};
    result = image.ImportNames(PE_DIR_DELAY_IMPORT, &names);
    // An image may lack delay imports, but PE_ABSENT for the plain imports above stops the read.
    if (result != PE_OK && result != PE_ABSENT)
        return {STAGE_DELAY_IMPORTS, result};
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    result = image.FindResource(type, id, language, &data, &size);
    if (result != PE_OK)
        return {STAGE_RESOURCE, result};
    return {STAGE_NONE, PE_OK};
}

TEST(PeImage, DamageFailsCleanly) {
    const size_t WHOLE = SIZE_MAX;
    // The PE32 section header offsets, used since every case builds a PE32 image.
    const uint32_t SECTION = PE32_SECTION_TABLE;
    struct Case {
        const char* what;
        size_t keep;  // bytes left of the file
        Patch patch;
        ReadStage failedAt;
    };
    // Worked cases: 11 root entries need 16 + 88 = 0x68 bytes of a 0x60 directory, while 10 would
    // fit exactly. A name at 0x1F0 meets only the 0xCC fill. Address 0x1080 is below base
    // 0x400000. A language target of 0x80000000 is a table where a data entry is wanted.
    const Case cases[] = {
        {"empty file", 0, {0, 0, 0}, STAGE_PARSE},
        {"cut in the DOS header", 0x3C, {0, 0, 0}, STAGE_PARSE},
        {"cut in the file header", FILE_HEADER + 10, {0, 0, 0}, STAGE_PARSE},
        {"cut in the optional header", OPTIONAL + 0x50, {0, 0, 0}, STAGE_PARSE},
        {"cut in the section table", SECTION + 20, {0, 0, 0}, STAGE_PARSE},
        {"cut in the section's raw data", RAW + RAW_SIZE - 1, {0, 0, 0}, STAGE_PARSE},
        {"no MZ", WHOLE, {0, 2, 0}, STAGE_PARSE},
        {"e_lfanew past the end", WHOLE, {0x3C, 4, 0x10000}, STAGE_PARSE},
        {"e_lfanew wrapping around", WHOLE, {0x3C, 4, 0xFFFFFFFE}, STAGE_PARSE},
        {"no PE signature", WHOLE, {PE_AT + 2, 2, 0x0101}, STAGE_PARSE},
        {"unknown optional header magic", WHOLE, {OPTIONAL, 2, 0x107}, STAGE_PARSE},
        {"optional header too short for its magic", WHOLE, {FILE_HEADER + 0x10, 2, 0x40},
         STAGE_PARSE},
        {"more directories than the optional header holds", WHOLE, {PE32_DIRECTORIES - 4, 4, 17},
         STAGE_PARSE},
        {"section table past the end", WHOLE, {FILE_HEADER + 0x02, 2, 0xFFFF}, STAGE_PARSE},
        {"raw data past the end", WHOLE, {SECTION + 0x14, 4, 0x10000}, STAGE_PARSE},
        {"raw data size wrapping around", WHOLE, {SECTION + 0x10, 4, 0xFFFFFFF0}, STAGE_PARSE},
        {"import directory outside every section", WHOLE, {PE32_DIRECTORIES + 8, 4, 0x5000},
         STAGE_IMPORTS},
        {"DLL name outside every section", WHOLE, {RAW + 0x0C, 4, 0x9000}, STAGE_IMPORTS},
        {"DLL name without a NUL before the section's end", WHOLE,
         {RAW + 0x0C, 4, SECTION_RVA + 0x1F0}, STAGE_IMPORTS},
        {"delay-import DLL name outside every section", WHOLE, {RAW + 0x2C, 4, 0x9000},
         STAGE_DELAY_IMPORTS},
        {"delay-import address below the image base", WHOLE, {RAW + 0x28, 4, 0},
         STAGE_DELAY_IMPORTS},
        {"resource directory outside every section", WHOLE, {PE32_DIRECTORIES + 16, 4, 0x5000},
         STAGE_RESOURCE},
        {"resource directory shorter than its data entry", WHOLE,
         {PE32_DIRECTORIES + 20, 4, 0x50}, STAGE_RESOURCE},
        {"type entry pointing outside the directory", WHOLE,
         {RES + 0x14, 4, 0x80000000u | 0x7FFFFFF0}, STAGE_RESOURCE},
        {"type entry naming a data entry", WHOLE, {RES + 0x14, 4, 0x48}, STAGE_RESOURCE},
        {"root table with more entries than the directory", WHOLE, {RES + 0x0E, 2, 11},
         STAGE_RESOURCE},
        {"id table with more entries than the section", WHOLE, {RES + 0x18 + 0x0E, 2, 0xFFFF},
         STAGE_RESOURCE},
        {"language entry naming the root table", WHOLE, {RES + 0x44, 4, 0x80000000u},
         STAGE_RESOURCE},
        {"resource data outside every section", WHOLE, {RES + 0x48, 4, 0x9000}, STAGE_RESOURCE},
        {"resource data running past the section", WHOLE, {RES + 0x4C, 4, 0x1000},
         STAGE_RESOURCE},
    };
    // Each case starts from a fresh image, applies its patch, then cuts it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = BuildImage(false);
        Apply(c.patch, bytes);
        if (c.keep != WHOLE)
            bytes.resize(c.keep);
        bytes.shrink_to_fit();  // so that a read past the end is caught
        ReadOutcome outcome = ReadAll(bytes, 5, 102, 0x0804);
        // Every damage must be PE_CORRUPT at the expected stage, never PE_ABSENT, and never a read
        // outside the buffer.
        EXPECT_EQ(c.failedAt, outcome.failedAt);
        EXPECT_STREQ("PE_CORRUPT", PeResultToString(outcome.result));
    }
}

// Parse checks that each section's raw data is in the file, so the real launcher read to full
// length succeeds. Any prefix shorter than the end of its raw data fails at parsing.
TEST(PeImage, CutCopiesOfTheLauncher) {
    std::vector<uint8_t> whole;
    ASSERT_TRUE(ReadWholeFile(LORN_LAUNCHER_EXE, &whole)) << LORN_LAUNCHER_EXE;
    PeImage image;
    ASSERT_TRUE(image.Parse(whole));
    ASSERT_EQ(STAGE_NONE, ReadAll(whole, 5, 102, 0x0804).failedAt);

    // Every section's raw data must be there, so any cut before the end of
    // the last one fails; cuts behind it only lose what the reader ignores.
    size_t rawEnd = 0;
    // Cuts before and at the DOS header's end and at the PE offset field, plus the whole file.
    std::vector<size_t> cuts = {0, 1, 0x3C, 0x40, whole.size()};
    for (const PeSection& s : image.Sections()) {
        // Sections with no raw data add no cuts and do not extend rawEnd.
        if (s.rawSize == 0)
            continue;
        rawEnd = std::max<size_t>(rawEnd, size_t{s.rawOffset} + s.rawSize);
        cuts.push_back(s.rawOffset);
        // Cuts at the start, the middle and one byte short of each section's raw data all lie
        // below rawEnd.
        cuts.push_back(s.rawOffset + s.rawSize / 2);
        cuts.push_back(s.rawOffset + s.rawSize - 1);
    }
    cuts.push_back(rawEnd);
    // 63 more cuts evenly spread, at whole.size() * i / 64 for i from 1 to 63.
    const size_t STEPS = 64;
    for (size_t i = 1; i < STEPS; ++i)
        cuts.push_back(whole.size() * i / STEPS);

    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        ASSERT_LE(cut, whole.size());
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
        ReadOutcome outcome = ReadAll(bytes, 5, 102, 0x0804);
        // Below rawEnd Parse itself must fail. From rawEnd on, every header, import and the dialog
        // resource still read.
        if (cut < rawEnd)
            EXPECT_EQ(STAGE_PARSE, outcome.failedAt);
        else
            EXPECT_EQ(STAGE_NONE, outcome.failedAt);
    }
}

}  // namespace
