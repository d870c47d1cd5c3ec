// The package manifest's form and the stamp's bytes (deploy/PackageManifest.h),
// which lorntool writes and the launcher reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "deploy/PackageManifest.h"

namespace {

// A digest must be exactly 64 lower-case hex characters. Both the upper-case and the 63-character
// variants are refused below, so this plain run of 'a' is the smallest valid one.
const std::string kDigestA(64, 'a');
// Differs from kDigestA so that a swapped digest shows up in Show's text. Its first eight hex
// characters are the bytes the stamp check expects after the magic.
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// 乗 and 誠 in GBK: their trail byte is 0x5C, a backslash on its own.
const std::string kTrail5C = "\x81\x5C";
// A second lead byte with the same 0x5C trail, so that one path can hold two such characters on
// either side of a real separator.
const std::string kOther5C = "\xD5\x5C";

// The size is taken as text rather than a number so that the refusal cases can feed signed,
// zero-padded, empty or overlong sizes through the same helper.
std::string Line(const std::string& digest, const std::string& size, const std::string& path) {
    return digest + " " + size + " " + path + "\r\n";
}

std::string Manifest(const std::string& lines) {
    return "lorn-manifest 1\r\n" + lines;
}

// The path is bracketed so that blanks inside it stay visible. Comparing two Show strings compares
// digest, size and path of every entry in order, and a mismatch prints readably.
std::string Show(const std::vector<ManifestEntry>& entries) {
    std::string out;
    for (const ManifestEntry& e : entries)
        out += e.sha256 + " " + std::to_string(e.size) + " [" + e.path + "]\n";
    return out;
}

}  // namespace

TEST(PackageManifest, WritesSortedLinesThatReadBack) {
    const std::vector<ManifestEntry> entries = {
        {"redist\\setup.exe", 1234567, kDigestA},
        {"System32File_2\\%Windows%\\a b.ini", 0, kDigestB},
        {"lornRun.ini", 505, kDigestB},
        {"System32File_2\\reg.lorn", 5000000000ull, kDigestA},
        {kTrail5C + "\\" + kOther5C + ".dll", 7, kDigestA},
    };
    // Expected order is by raw byte: after the common "System32File_2\" prefix, '%' (0x25) sorts
    // before 'r', then 'S' (0x53) < 'l' (0x6C) < 'r' (0x72) < 0x81. Upper case therefore precedes
    // lower case, and the GBK path comes last.
    const std::string bytes = WriteManifest(entries);
    // Sorted byte by byte, one CR LF line each; a path may hold blanks.
    EXPECT_EQ(bytes, Manifest(Line(kDigestB, "0", "System32File_2\\%Windows%\\a b.ini") +
                              Line(kDigestA, "5000000000", "System32File_2\\reg.lorn") +
                              Line(kDigestB, "505", "lornRun.ini") +
                              Line(kDigestA, "1234567", "redist\\setup.exe") +
                              Line(kDigestA, "7", kTrail5C + "\\" + kOther5C + ".dll")));
    std::vector<ManifestEntry> read;
    // Printed only if parsing fails.
    int line = -1;
    std::string reason;
    ASSERT_TRUE(ParseManifest(bytes, read, &line, &reason)) << line << ": " << reason;
    std::vector<ManifestEntry> sorted = entries;
    // std::string's operator< compares through char_traits<char>, which orders chars as unsigned
    // char. So 0x81 sorts after ASCII here just as in the writer, whatever the signedness of char.
    std::sort(sorted.begin(), sorted.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    // Also proves the size 5000000000, which needs more than 32 bits, survives a write and a read.
    EXPECT_EQ(Show(read), Show(sorted));
    // No files is a manifest too: the launcher then trusts only itself.
    ASSERT_TRUE(ParseManifest(WriteManifest({}), read));
    EXPECT_TRUE(read.empty());
}

// Each malformed form is refused as a whole, at its line, and leaves no
// entries behind.
TEST(PackageManifest, RefusesEachMalformedFormAtItsLine) {
    const std::string good = Line(kDigestA, "1", "lornRun.ini");
    const struct {
        const char* label;
        std::string bytes;
        int line;
        const char* reason;
    } cases[] = {
        {"empty", "", 1, "empty"},
        {"another first line", "lorn-manifest 2\r\n" + good, 1, "not a manifest of this form"},
        {"LF line ends", "lorn-manifest 1\n" + kDigestA + " 1 a\n", 1, "does not end in CR LF"},
        {"last line without its end", Manifest(good + kDigestA + " 1 b"), 3,
         "does not end in CR LF"},
        {"an empty line", Manifest(good + "\r\n"), 3, "not 'digest size path'"},
        {"no path", Manifest(kDigestA + " 1\r\n"), 2, "not 'digest size path'"},
        {"upper-case digest", Manifest(Line(std::string(64, 'A'), "1", "a")), 2,
         "64 lower-case hex"},
        {"short digest", Manifest(Line(std::string(63, 'a'), "1", "a")), 2, "64 lower-case hex"},
        {"a size with a sign", Manifest(Line(kDigestA, "+1", "a")), 2, "not a decimal number"},
        {"a size with a leading zero", Manifest(Line(kDigestA, "01", "a")), 2,
         "not a decimal number"},
        {"a size past 64 bits", Manifest(Line(kDigestA, "99999999999999999999", "a")), 2,
         "not a decimal number"},
        {"an empty size", Manifest(kDigestA + "  a\r\n"), 2, "not a decimal number"},
        {"an absolute path", Manifest(good + Line(kDigestA, "1", "C:\\Windows\\a.dll")), 3,
         "not a relative path"},
        {"a path from the root", Manifest(Line(kDigestA, "1", "\\a.dll")), 2,
         "not a relative path"},
        {"a share", Manifest(Line(kDigestA, "1", "\\\\server\\a.dll")), 2,
         "not a relative path"},
        {"..", Manifest(Line(kDigestA, "1", "redist\\..\\..\\a.dll")), 2, "not a relative path"},
        {".", Manifest(Line(kDigestA, "1", ".\\a.dll")), 2, "not a relative path"},
        {"an empty part", Manifest(Line(kDigestA, "1", "redist\\\\a.dll")), 2,
         "not a relative path"},
        {"a slash", Manifest(Line(kDigestA, "1", "redist/a.dll")), 2, "not a relative path"},
        {"a control character", Manifest(Line(kDigestA, "1", "a\tb")), 2, "not a relative path"},
        {"a trailing backslash", Manifest(Line(kDigestA, "1", "redist\\")), 2,
         "not a relative path"},
        {"a lead byte without its trail byte", Manifest(Line(kDigestA, "1", "a\x81")), 2,
         "not a relative path"},
        {"a lead byte that swallows a slash", Manifest(Line(kDigestA, "1", "a\x81/..\x81/b")), 2,
         "not a relative path"},
        {"a lead byte before a control character", Manifest(Line(kDigestA, "1", "a\x81\tb")), 2,
         "not a relative path"},
        {"listed twice", Manifest(good + Line(kDigestB, "2", "lornRun.ini")), 3, "listed twice"},
        {"ASCII case twins", Manifest(good + Line(kDigestB, "2", "LORNRUN.INI")), 3,
         "listed twice"},
        {"case twins below a GBK name", Manifest(Line(kDigestA, "1", kTrail5C + "\\a.dll") +
                                                 Line(kDigestA, "1", kTrail5C + "\\A.DLL")),
         3, "listed twice"},
    };
    // Each case starts from a vector holding one stale "left" entry and a line of 0, which no
    // refusal may report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<ManifestEntry> entries = {{"left", 1, kDigestA}};
        int line = 0;
        std::string reason;
        // The three-argument trailing form reports the failing line and a reason; both must be set
        // on refusal.
        EXPECT_FALSE(ParseManifest(c.bytes, entries, &line, &reason));
        EXPECT_EQ(line, c.line);
        // Matched as a substring, so the reason may carry more detail than the fragment listed.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // A refusal must leave no entries at all: neither the stale entry nor any good lines read
        // before the fault.
        EXPECT_TRUE(entries.empty());
    }
}

// A GBK path is walked by character: a trail byte 0x5C is no separator,
// and a trail byte in A..Z is no letter to fold.
TEST(PackageManifest, GbkPathsAreWalkedByCharacter) {
    const struct {
        const char* label;
        std::string path;
        bool valid;
    } paths[] = {
        {"a name ending in 0x5C", "System32File_2\\" + kTrail5C, true},
        {"0x5C trails before a separator", kTrail5C + "\\" + kOther5C + "\\a.dll", true},
        {"a name of 0x5C trails alone", kTrail5C + kOther5C, true},
        {"a trail of 0x5C then ..", kTrail5C + "..", true},
        {"a separator after a 0x5C trail, then nothing", kTrail5C + "\\", false},
        {"two separators", "a\\\\b", false},
    };
    // The path check on its own and the full parse must agree, so a path the writer accepts is
    // never refused by the reader.
    for (const auto& p : paths) {
        SCOPED_TRACE(p.label);
        EXPECT_EQ(IsManifestPath(p.path), p.valid);
        std::vector<ManifestEntry> entries;
        EXPECT_EQ(ParseManifest(Manifest(Line(kDigestA, "1", p.path)), entries), p.valid);
    }
    // 丄 and 乤: trail bytes 0x41 and 0x61, two characters, not one in two cases.
    std::vector<ManifestEntry> entries;
    // The two paths differ only in a trail byte that, read as ASCII, would be 'A' versus 'a'.
    // Byte-wise case folding would call them "listed twice".
    EXPECT_TRUE(ParseManifest(Manifest(Line(kDigestA, "1", "\x81\x41") +
                                       Line(kDigestB, "2", "\x81\x61")),
                              entries));
    // Two entries, so the trail bytes were not folded.
    EXPECT_EQ(entries.size(), 2u);
}

TEST(PackageManifest, StampBytesReadBack) {
    // kDigestB is valid hex, so a full stamp comes back.
    const std::string stamp = StampBytes(kDigestB);
    ASSERT_EQ(stamp.size(), STAMP_SIZE);
    // The length argument is needed because the magic's NUL padding would end a plain C string
    // literal early.
    EXPECT_EQ(stamp.substr(0, STAMP_MAGIC_SIZE), std::string("lorn-stamp 1\0\0\0\0", 16));
    // The digest is stored as raw bytes: the hex pairs 01 23 45 67 open it.
    EXPECT_EQ(stamp.substr(STAMP_MAGIC_SIZE, 4), "\x01\x23\x45\x67");
    std::string read;
    EXPECT_EQ(ReadStamp(stamp.data(), stamp.size(), &read), STAMP_FILLED);
    EXPECT_EQ(read, kDigestB);
    // The magic followed by 32 zero bytes, the digest's length in bytes, reads as a stamp with no
    // digest filled in.
    const std::string empty = stamp.substr(0, STAMP_MAGIC_SIZE) + std::string(32, '\0');
    EXPECT_EQ(ReadStamp(empty.data(), empty.size(), &read), STAMP_EMPTY);
    std::string other = stamp;
    // One changed byte of the magic means the bytes are no stamp at all.
    other[3] = 'N';
    EXPECT_EQ(ReadStamp(other.data(), other.size(), &read), STAMP_NONE);
    // A buffer one byte short of STAMP_SIZE is likewise no stamp, as is a null pointer.
    EXPECT_EQ(ReadStamp(stamp.data(), stamp.size() - 1, &read), STAMP_NONE);
    EXPECT_EQ(ReadStamp(nullptr, STAMP_SIZE, &read), STAMP_NONE);
    // An invalid digest (upper case, or 63 characters) yields an empty string instead of a stamp.
    EXPECT_EQ(StampBytes(std::string(64, 'A')), "");
    EXPECT_EQ(StampBytes(kDigestB.substr(1)), "");
}
