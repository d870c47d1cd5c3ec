// launcher.exe as a file (tools/lorntool/LauncherStamp.h): its stamp
// resource found through the resource directory, its signature, its PE
// checksum; on Windows compared with what the system itself reads.
#include <gtest/gtest.h>

#include <functional>

#include "PeFixture.h"
#include "ToolRun.h"
#include "base/Sha256.h"
#include "deploy/PackageManifest.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/LauncherStamp.h"
#include "tools/lorntool/TextForm.h"

#ifdef _WIN32
#include <windows.h>

#include <imagehlp.h>

#include "base/WinText.h"
#endif

using namespace tooltest;

namespace {

const std::string kManifest = "lorn-manifest 1\r\n";

std::string DigestOf(const std::string& bytes) {
    return Sha256Hex(bytes.data(), bytes.size());
}

#ifdef _WIN32
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What Windows reads of an image file: the LORNSTAMP resource by its name,
// through the loader, and the checksum the image help library computes.
struct SystemView {
    std::string stamp;
    DWORD headerSum = 0;
    DWORD checksum = 0;
};

SystemView ReadBySystem(const std::string& path) {
    SystemView view;
    const std::string bytes = ReadFile(path);
    std::string copy = bytes;
    EXPECT_NE(CheckSumMappedFile(&copy[0], static_cast<DWORD>(copy.size()), &view.headerSum,
                                 &view.checksum),
              nullptr);
    HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(module, nullptr) << GetLastError();
    if (!module)
        return view;
    HRSRC resource = FindResourceW(module, L"LORNSTAMP", MAKEINTRESOURCEW(10));
    EXPECT_NE(resource, nullptr);
    if (resource) {
        const void* data = LockResource(LoadResource(module, resource));
        view.stamp.assign(static_cast<const char*>(data), SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return view;
}
#endif

}  // namespace

// The stamp is the resource the directory names LORNSTAMP, not the first
// bytes that look like one; stamping changes its digest and the checksum
// and nothing else.
TEST(LauncherStamp, FindsTheNamedResourceThroughTheDirectory) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        PeParts parts;
        parts.plus = plus;
        const PeFixture f = MakePe(parts);
        LauncherImage image;
        ASSERT_EQ(InspectLauncher(f.bytes, image), LAUNCHER_STAMP) << image.reason;
        EXPECT_EQ(image.stampOffset, f.stampAt);
        EXPECT_EQ(image.stamp, STAMP_EMPTY);
        EXPECT_EQ(image.machine, plus ? 0x8664 : 0x14C);
        EXPECT_EQ(image.checksumOffset, f.checksumAt);
        EXPECT_FALSE(image.Signed());

        std::string bytes = f.bytes;
        StampOutcome outcome;
        std::string error;
        ASSERT_TRUE(StampLauncher(bytes, DigestOf(kManifest), outcome, error)) << error;
        EXPECT_TRUE(outcome.stamped);
        EXPECT_FALSE(outcome.signatureRemoved);
        EXPECT_EQ(FormatHex(bytes), FormatHex(Stamped(f, kManifest)));
        ASSERT_EQ(InspectLauncher(bytes, image), LAUNCHER_STAMP);
        EXPECT_EQ(image.stamp, STAMP_FILLED);
        EXPECT_EQ(image.stampSha256, DigestOf(kManifest));
        // A stamped launcher takes another stamp in the same place.
        ASSERT_TRUE(StampLauncher(bytes, DigestOf("another"), outcome, error)) << error;
        EXPECT_EQ(FormatHex(bytes), FormatHex(Stamped(f, "another")));
#ifdef _WIN32
        const std::string path = ScratchPath(plus ? "stamped64.exe" : "stamped32.exe");
        ASSERT_TRUE(WriteFile(path, bytes));
        const SystemView view = ReadBySystem(path);
        EXPECT_EQ(FormatHex(view.stamp), FormatHex(StampBytes(DigestOf("another"))));
        EXPECT_EQ(view.checksum, view.headerSum);
        EXPECT_EQ(view.checksum, Le32At(bytes, f.checksumAt));
#endif
    }
}

// The checksum of files of every length, odd ones too, with the field
// anywhere, against the sum computed another way.
TEST(LauncherStamp, ChecksumIsTheOneComplementSumPlusTheLength) {
    std::string bytes;
    for (int i = 0; i < 70001; ++i)
        bytes.push_back(static_cast<char>((i * 7919) >> 3 & 0xFF));
    for (const size_t length : {0, 1, 2, 3, 68, 69, 4096, 70000, 70001}) {
        for (const size_t at : {0, 8, 9, 64}) {
            if (at + 4 > length)
                continue;
            SCOPED_TRACE(std::to_string(length) + " bytes, field at " + std::to_string(at));
            const std::string part = bytes.substr(0, length);
            EXPECT_EQ(PeChecksum(part, at), ChecksumOf(part, at));
        }
    }
    // All ones, more of them than 32 bits can sum: the carries fold back
    // in as they come.
    for (const size_t length : {4096, 300000}) {
        const std::string ones(length, '\xFF');
        EXPECT_EQ(PeChecksum(ones, 64), ChecksumOf(ones, 64));
        EXPECT_EQ(PeChecksum(ones, 64), 0xFFFFu + length);
    }
}

// A file whose headers or resource directory are broken is told apart from
// one that has no stamp resource (an older launcher) and from no program.
TEST(LauncherStamp, TellsABrokenStampFromAnAbsentOne) {
    const PeFixture pe = MakePe(PeParts());
    auto changed = [&](const std::function<void(std::string&)>& change) {
        std::string bytes = pe.bytes;
        change(bytes);
        return bytes;
    };
    const size_t header = 0x80;  // "PE\0\0" in the fixture
    const struct {
        const char* label;
        std::string bytes;
        int kind;
        const char* reason;
    } cases[] = {
        {"text", "LAUNCHER", LAUNCHER_NOT_PE, ""},
        {"a DOS header alone", pe.bytes.substr(0, 0x40), LAUNCHER_NOT_PE, ""},
        {"PE headers elsewhere", changed([&](std::string& b) { PutLe32(b, 0x3C, 0x7FFFFFF0); }),
         LAUNCHER_NOT_PE, ""},
        {"a file header cut short", pe.bytes.substr(0, header + 10), LAUNCHER_MALFORMED,
         "the file header is cut short"},
        {"an optional header past the end",
         changed([&](std::string& b) { b[header + 20] = '\xFF'; b[header + 21] = '\xFF'; }),
         LAUNCHER_MALFORMED, "the optional header is cut short"},
        {"no optional header", changed([&](std::string& b) { b[header + 20] = 0; b[header + 21] = 0; }),
         LAUNCHER_MALFORMED, "no optional header of PE32 or PE32+"},
        {"a ROM image", changed([&](std::string& b) { b[header + 24] = 0x07; b[header + 25] = 0x01; }),
         LAUNCHER_MALFORMED, "no optional header of PE32 or PE32+"},
        {"more data directories than there is room for",
         changed([&](std::string& b) { PutLe32(b, header + 24 + 92, 17); }), LAUNCHER_MALFORMED,
         "the data directories run past the optional header"},
        {"a section table past the end",
         changed([&](std::string& b) { b[header + 6] = '\x40'; }), LAUNCHER_MALFORMED,
         "the section table is cut short"},
        {"a resource directory outside the sections",
         changed([&](std::string& b) { PutLe32(b, pe.resourceEntryAt, 0x5000); }),
         LAUNCHER_MALFORMED, "the resource directory lies outside the file's sections"},
        {"RT_RCDATA's table outside the sections",
         changed([&](std::string& b) { PutLe32(b, pe.rcdataTargetAt, 0x80001000); }),
         LAUNCHER_MALFORMED, "the RT_RCDATA resources lie outside the file's sections"},
        {"a data entry outside the sections",
         changed([&](std::string& b) { PutLe32(b, pe.stampLanguageAt, 0x00001000); }),
         LAUNCHER_MALFORMED, "its data entry lies outside the file's sections"},
        {"a stamp beyond its section's size in memory",
         changed([&](std::string& b) { PutLe32(b, pe.rsrcSectionAt + 8, 0x1A0); }),
         LAUNCHER_MALFORMED, "its data lies outside the file's sections"},
        {"no data directories", changed([&](std::string& b) { PutLe32(b, header + 24 + 92, 0); }),
         LAUNCHER_NO_STAMP, ""},
        {"no RT_RCDATA", changed([&](std::string& b) { b[pe.rcdataIdAt] = 11; }),
         LAUNCHER_NO_STAMP, ""},
        {"LORNSTAMP with an 'S' less",
         changed([&](std::string& b) { b[pe.stampNameAt] = 8; }), LAUNCHER_NO_STAMP, ""},
        {"LORNSTAMP named by number", changed([&](std::string& b) { PutLe32(b, pe.stampEntryAt, 9); }),
         LAUNCHER_NO_STAMP, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherImage image;
        EXPECT_EQ(InspectLauncher(c.bytes, image), c.kind) << image.reason;
        EXPECT_NE(image.reason.find(c.reason), std::string::npos) << image.reason;
        // Stamping takes what it can and changes nothing of the rest.
        std::string bytes = c.bytes;
        StampOutcome outcome;
        std::string error;
        EXPECT_EQ(StampLauncher(bytes, DigestOf(kManifest), outcome, error),
                  c.kind != LAUNCHER_MALFORMED);
        EXPECT_EQ(error, image.reason);
        EXPECT_FALSE(outcome.stamped);
        EXPECT_EQ(bytes, c.bytes);
    }
    // The loader matches resource names without regard to case.
    std::string lower = pe.bytes;
    lower[pe.stampNameAt + 2] = 'l';
    LauncherImage image;
    EXPECT_EQ(InspectLauncher(lower, image), LAUNCHER_STAMP);
    // A stamp whose bytes hold its own data entry reads as one, but cannot
    // be filled in: its digest would overwrite where the entry points.
    std::string over = pe.bytes;
    const size_t rsrc = pe.stampAt - 0x180;        // the resource section in the file
    PutLe32(over, pe.rsrcSectionAt + 8, 0x200);    // its size in memory: the whole section
    over.replace(rsrc + 0x1B0, 16, std::string("lorn-stamp 1\0\0\0\0", 16));
    PutLe32(over, rsrc + 0x1C0, 0x2000 + 0x1B0);   // a data entry inside the stamp
    PutLe32(over, rsrc + 0x1C4, 48);
    PutLe32(over, pe.stampLanguageAt, 0x1C0);
    ASSERT_EQ(InspectLauncher(over, image), LAUNCHER_STAMP) << image.reason;
    EXPECT_EQ(image.stamp, STAMP_FILLED);
    std::string bytes = over;
    StampOutcome outcome;
    std::string error;
    EXPECT_FALSE(StampLauncher(bytes, DigestOf(kManifest), outcome, error));
    EXPECT_NE(error.find("the stamp does not read back"), std::string::npos) << error;
    EXPECT_EQ(bytes, over);
}

// A signature covers the bytes the stamp changes: stamping drops it, the
// certificate table and the security directory's entry; a launcher it
// does not stamp keeps its signature.
TEST(LauncherStamp, RemovesTheSignatureItCannotKeep) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        PeParts parts;
        parts.plus = plus;
        parts.certificate = 1000;
        const PeFixture f = MakePe(parts);
        LauncherImage image;
        ASSERT_EQ(InspectLauncher(f.bytes, image), LAUNCHER_STAMP) << image.reason;
        EXPECT_TRUE(image.Signed());
        EXPECT_EQ(image.certificateOffset, f.certificateAt);
        EXPECT_EQ(image.securityEntry, f.securityEntryAt);
        std::string bytes = f.bytes;
        StampOutcome outcome;
        std::string error;
        ASSERT_TRUE(StampLauncher(bytes, DigestOf(kManifest), outcome, error)) << error;
        EXPECT_TRUE(outcome.stamped);
        EXPECT_TRUE(outcome.signatureRemoved);
        EXPECT_EQ(bytes.size(), f.certificateAt);
        EXPECT_EQ(FormatHex(bytes), FormatHex(Stamped(f, kManifest)));
        ASSERT_EQ(InspectLauncher(bytes, image), LAUNCHER_STAMP);
        EXPECT_FALSE(image.Signed());

        parts.stamp = false;
        const PeFixture older = MakePe(parts);
        bytes = older.bytes;
        ASSERT_TRUE(StampLauncher(bytes, DigestOf(kManifest), outcome, error)) << error;
        EXPECT_EQ(outcome.kind, LAUNCHER_NO_STAMP);
        EXPECT_FALSE(outcome.stamped || outcome.signatureRemoved);
        EXPECT_EQ(bytes, older.bytes);
    }
}

#ifdef _WIN32
// The launcher this build made: its reserved stamp is where the system's
// loader finds LORNSTAMP, a build of a package fills it in, and the system
// reads the digest back and finds the checksum right.
TEST(LauncherStamp, TheBuiltLauncherTakesItsStamp) {
    const std::string built = SourcePath(LORNTOOL_LAUNCHER);
    const std::string original = ReadFile(built);
    ASSERT_FALSE(original.empty()) << built;
    LauncherImage image;
    ASSERT_EQ(InspectLauncher(original, image), LAUNCHER_STAMP) << image.reason;
    EXPECT_EQ(image.stamp, STAMP_EMPTY);
    EXPECT_EQ(image.machine, sizeof(void*) == 8 ? 0x8664 : 0x14C);
    EXPECT_EQ(FormatHex(original.substr(image.stampOffset, STAMP_SIZE)),
              FormatHex(ReadBySystem(built).stamp));

    const std::string sources = ScratchPath("built");
    ASSERT_TRUE(Lay(sources, {{"p.toml", "[[component]]\nname = 'R'\ndisplay = 'R'\n"
                                         "type = 'regread'\npath = 'SOFTWARE\\R'\n"
                                         "exe = 'r.exe'\nsource = 'r.exe'\n"
                                         "[game]\nexe = 'g.exe'\nsource = 'g.exe'\n"},
                              {"r.exe", "R"},
                              {"g.exe", "G"}}));
    const std::string game = ScratchPath("game");
    ToolResult r = RunTool({"build", Join(sources, "p.toml"), "-o", game, "--launcher", built});
    ASSERT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    const std::string manifest = ReadFile(Join(game, "System32File_2\\manifest.txt"));
    const std::string placed = Join(game, "launcher.exe");
    const SystemView view = ReadBySystem(placed);
    EXPECT_EQ(FormatHex(view.stamp), FormatHex(StampBytes(DigestOf(manifest))));
    EXPECT_EQ(view.checksum, view.headerSum);
    EXPECT_EQ(view.checksum, Le32At(ReadFile(placed), image.checksumOffset));
    r = RunTool({"check", game});
    EXPECT_TRUE(Has(r.out, "launcher.exe: note: launcher.exe is stamped with the manifest's "
                           "SHA-256 (" + DigestOf(manifest) + ")"))
        << r.out;
}
#endif
