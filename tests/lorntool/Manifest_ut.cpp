// The package manifest a build writes, the stamp it gives the launcher it
// places, and what check says when the folder no longer matches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "PeFixture.h"
#include "ToolRun.h"
#include "base/Gbk.h"
#include "base/Sha256.h"
#include "deploy/PackageManifest.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/TextForm.h"

using namespace tooltest;

namespace {

// The manifest's place inside a built folder. It uses '/' between folders, the form Tree's keys
// and Join take. Check's reports name the same file through manifestAt in the tampering test.
const char kManifest[] = "System32File_2/manifest.txt";

// An empty part is found in any text, because find of an empty string returns 0.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether a line of the report holds both parts.
bool HasLine(const std::string& report, const std::string& first, const std::string& second) {
    // Walks the report one line at a time, so both parts must sit on the same line. One part in
    // one message and the other part elsewhere does not count.
    size_t start = 0;
    while (start < report.size()) {
        // For a last line with no '\n', find returns npos. min clamps that to the report's end, so
        // this line is still tested. A '\r' before a '\n' stays part of the line.
        const size_t end = std::min(report.find('\n', start), report.size());
        const std::string line = report.substr(start, end - start);
        if (Has(line, first) && Has(line, second))
            return true;
        // Steps past the '\n'. Example: for "ab\ncd" the lines are "ab" (end 2, next start 3) and
        // "cd" (end clamped to 5, next start 6), and 6 ends the loop.
        start = end + 1;
    }
    // An empty report has no lines, so even two empty parts are not found in it.
    return false;
}

// Strict conversion: if it fails, the test fails, but the call still returns whatever gbk holds.
std::string Gbk(const std::string& utf8) {
    std::string gbk;
    EXPECT_TRUE(GbkFromUtf8Strict(utf8, gbk, nullptr)) << utf8;
    return gbk;
}

// Compiles record text as a script image. The tampering test uses it to write a reg.lorn that
// differs from the build's but is still a script.
std::string Script(const std::string& text) {
    std::string image, error;
    EXPECT_TRUE(CompileScript(text, "script.toml", image, error)) << error;
    return image;
}

// The manifest entry of a file of dir (path UTF-8, '/' between folders),
// by its bytes as they lie there; named as listed, or by path.
ManifestEntry EntryOf(const std::string& dir, const std::string& path,
                      const std::string& listed = std::string()) {
    // Builds the entry check expects. The path is GBK with '\\' separators. The size and SHA-256
    // are taken from the bytes the build left on disk, not from the sources.
    ManifestEntry e;
    // Example: EntryOf(game, "redist/data.exe", "Redist/data.exe") lists the path
    // "Redist\\data.exe" but sizes and hashes the file redist/data.exe. Replacing '/' after
    // conversion touches only separators, since GBK trail bytes start at 0x40 and '/' is 0x2F.
    std::string windows = Gbk(listed.empty() ? path : listed);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    e.path = windows;
    // at throws if dir holds no such file. A file the build did not write therefore ends the test
    // with an exception, not with a wrong entry.
    const std::string bytes = Tree(dir).at(path);
    e.size = bytes.size();
    e.sha256 = Sha256Hex(bytes.data(), bytes.size());
    return e;
}

// The script of the packages here, and its records in a project file.
const char kScriptRecords[] =
    "[[record]]\n"
    "type = 'File'\n"
    "path = '%Windows%\\a.ini'\n"
    "[[record]]\n"
    "type = 'DllRegister'\n"
    "dllPath = '%WorkPath%\\bin\\com.dll'\n";
// Searching from position 1 skips the "[[record]]" at position 0 and finds the second one. The
// source line is inserted there, so it ends the File record, and the DllRegister record stays as
// in kScriptRecords.
const std::string kRecords = std::string(kScriptRecords).insert(
    std::string(kScriptRecords).find("[[record]]", 1), "source = 'staging/a.ini'\n");

// A package with one of each file the launcher uses with rights; check
// finds nothing to warn of in it.
std::string CleanProject() {
    // A build of this project exits CHECK_CLEAN. The tampering test asserts that before each
    // change, so any error check reports comes from the change alone.
    return std::string(
               "[[component]]\n"
               "name = 'Runtime'\n"
               "display = '运行库'\n"
               "type = 'regread'\n"
               "path = 'SOFTWARE\\Vendor'\n"
               "exe = 'redist\\setup.exe'\n"
               "source = 'staging/setup.exe'\n"
               "[game]\n"
               "exe = 'game.exe'\n"
               "source = 'staging/game.exe'\n"
               "[launcher]\n"
               "source = 'staging/launcher.exe'\n"
               "[[content]]\n"
               "source = 'staging/bin'\n"
               "path = 'bin'\n") +
           kRecords;
}

// Lays out the clean project's sources in dir, launcher as launcher.exe.
void LayClean(const std::string& dir, const std::string& launcher) {
    // ASSERT_TRUE in a void helper returns only from this helper. Callers go on after a failed Lay
    // and meet the failure again in the build's result.
    ASSERT_TRUE(Lay(dir, {{"p.toml", CleanProject()},
                          {"staging/setup.exe", "SETUP"},
                          {"staging/game.exe", "GAME"},
                          {"staging/launcher.exe", launcher},
                          {"staging/a.ini", "A"},
                          {"staging/bin/com.dll", "COM"}}));
}

}  // namespace

// The manifest lists exactly the files the launcher reads or runs with
// rights, those the build wrote and those the folder held already, each
// with the SHA-256 of its bytes as they lie; the launcher placed is the one
// given, its stamp the manifest's digest and its checksum made anew.
TEST(Manifest, BuildListsEveryFileTheLauncherUsesWithRights) {
    // Runs every step once for a PE32 launcher and once for a PE32+ launcher.
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::string sources = ScratchPath("sources");
        PeParts parts;
        parts.plus = plus;
        const PeFixture launcher = MakePe(parts);
        // The Data component has no source and an exe path with "." and "old\\.." in it. The Gone
        // component has neither a source nor a file. The non-ASCII content folder and the regsvr32
        // record test paths that need GBK.
        ASSERT_TRUE(Lay(sources,
                        {{"p.toml",
                          "[[component]]\n"
                          "name = 'Runtime'\n"
                          "display = '运行库'\n"
                          "type = 'regread'\n"
                          "path = 'SOFTWARE\\Vendor'\n"
                          "exe = 'redist\\setup.exe'\n"
                          "source = 'staging/setup.exe'\n"
                          "[[component]]\n"
                          "name = 'Data'\n"
                          "display = '数据'\n"
                          "type = 'filefind'\n"
                          "path = 'data.pak'\n"
                          "exe = 'Redist\\.\\old\\..\\data.exe'\n"
                          "[[component]]\n"
                          "name = 'Gone'\n"
                          "display = '无'\n"
                          "type = 'filefind'\n"
                          "path = 'x.pak'\n"
                          "exe = 'redist\\gone.exe'\n"
                          "[game]\n"
                          "exe = 'bin\\游戏.exe'\n"
                          "source = 'staging/game.exe'\n"
                          "[launcher]\n"
                          "source = 'staging/launcher.exe'\n"
                          "[[content]]\n"
                          "source = 'staging/bin'\n"
                          "path = 'bin'\n"
                          "[[content]]\n"
                          "source = 'staging/乗'\n"
                          "path = '乗'\n" +
                              kRecords +
                              "[[record]]\n"
                              "type = 'RegsvrCommand'\n"
                              "program = 'regsvr32'\n"
                              "parameters = '/s \"%WorkPath%\\乗\\x.dll\"'\n"},
                         {"staging/setup.exe", "SETUP"},
                         {"staging/game.exe", "GAME"},
                         {"staging/launcher.exe", launcher.bytes},
                         {"staging/a.ini", "A"},
                         {"staging/bin/com.dll", "COM"},
                         {"staging/bin/readme.txt", "README"},
                         {"staging/乗/x.dll", "X"}}));
        // An installer the project gives no source for, in the folder already.
        const std::string game = ScratchPath("game");
        // Lowercase "redist" here, while the project writes "Redist". The manifest line below
        // keeps the project's spelling, with the "." and ".." parts gone.
        ASSERT_TRUE(Lay(game, {{"redist/data.exe", "DATA"}}));
        const ToolResult r = RunTool({"build", Join(sources, "p.toml"), "-o", game});
        // The missing gone.exe is a warning, not an error, so the build still writes the folder.
        ASSERT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, "installer 'redist\\gone.exe' is not in the folder")) << r.out;
        // Eleven is the nine files the tail below names, plus two more ahead of it. The three game
        // files are com.dll, readme.txt and x.dll. data.exe, already in the folder, is not
        // written, so "1 installer" is setup.exe.
        EXPECT_TRUE(Has(r.out, ": wrote 11 files, ")) << r.out;
        EXPECT_TRUE(Has(r.out, "reg.lorn, manifest.txt, 1 package copy, 1 installer, the game, "
                               "3 game files, launcher.exe\n"))
            << r.out;
        const auto tree = Tree(game);
        // at throws if the build wrote no manifest, which ends the test at this point.
        const std::string manifest = tree.at(kManifest);
        // Not the game, its other files or the launcher; not the missing
        // installer; the installer by the path the launcher joins.
        EXPECT_EQ(manifest, WriteManifest({EntryOf(game, "lornRun.ini"),
                                           EntryOf(game, "Start.ini"),
                                           EntryOf(game, "System32File_2/reg.lorn"),
                                           EntryOf(game, "redist/setup.exe"),
                                           EntryOf(game, "redist/data.exe", "Redist/data.exe"),
                                           EntryOf(game, "System32File_2/%Windows%/a.ini"),
                                           EntryOf(game, "bin/com.dll"),
                                           EntryOf(game, "乗/x.dll")}));
        // One manifest line is "digest size path" ending in CRLF. 4 is the length of "DATA", and
        // the path is spelled as the project gives it after normalizing.
        EXPECT_TRUE(Has(manifest, " 4 Redist\\data.exe\r\n")) << manifest;
        // The placed launcher must equal the fixture stamped with this manifest's digest, byte for
        // byte and checksum included. Nothing else in it may differ.
        EXPECT_EQ(FormatHex(tree.at("launcher.exe")), FormatHex(Stamped(launcher, manifest)));
        const ToolResult checked = RunTool({"check", game});
        EXPECT_EQ(checked.exitCode, CHECK_WARNINGS) << checked.out;
        // Warnings are allowed here, but no line may be an error.
        EXPECT_FALSE(Has(checked.out, ": error: ")) << checked.out;
        // The digest is computed here directly from the manifest's bytes. The note must carry the
        // same hex.
        EXPECT_TRUE(HasLine(checked.out, "launcher.exe: note: ",
                            "stamped with the manifest's SHA-256 (" +
                                Sha256Hex(manifest.data(), manifest.size()) + ")"))
            << checked.out;
        // The fixture has no certificate, so check notes it as unsigned.
        EXPECT_TRUE(HasLine(checked.out, "launcher.exe: note: ", "is not signed")) << checked.out;
    }
}

// A signed launcher cannot keep its signature once stamped: the build
// removes it and says so; signed after the build, the stamp still holds.
TEST(Manifest, BuildRemovesTheLaunchersSignature) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        PeParts parts;
        parts.plus = plus;
        parts.certificate = 300;
        const PeFixture launcher = MakePe(parts);
        const std::string sources = ScratchPath("signed");
        // The same clean project as elsewhere, with only the launcher signed.
        LayClean(sources, launcher.bytes);
        const std::string game = ScratchPath("game");
        ToolResult r = RunTool({"build", Join(sources, "p.toml"), "-o", game});
        // The signature warning keeps the build at CHECK_WARNINGS, even though the project is
        // otherwise clean.
        ASSERT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.out, "p.toml: warning: launcher.exe (",
                            "is signed: the build removes the signature, since the stamp changes "
                            "the file; sign the placed launcher after the build (scripts/sign.sh)"))
            << r.out;
        const std::string manifest = ReadFile(Join(game, "System32File_2/manifest.txt"));
        const std::string placed = ReadFile(Join(game, "launcher.exe"));
        // The placed file ends where the certificate table began, so the whole table is cut away.
        EXPECT_EQ(placed.size(), launcher.certificateAt);
        EXPECT_EQ(FormatHex(placed), FormatHex(Stamped(launcher, manifest)));
        // The twin draws its own warning.
        const int clean = plus ? CHECK_WARNINGS : CHECK_CLEAN;
        r = RunTool({"check", game});
        // The same code is expected after signing again below. So check's exit code is the same
        // whether or not the launcher is signed.
        EXPECT_EQ(r.exitCode, clean) << r.out;
        EXPECT_TRUE(HasLine(r.out, "launcher.exe: note: ", "is not signed")) << r.out;
        // Signed again after the build: the stamp is what the signature covers.
        PeFixture again = launcher;
        // Appends the fixture's certificate table after the stamped bytes, so a table again ends
        // the file. Header offsets are unchanged by stamping, so the fixture's securityEntryAt
        // still points at the security directory.
        again.bytes = placed + launcher.bytes.substr(launcher.certificateAt);
        // The security entry's offset is where the table now starts, which is the stamped file's
        // length.
        PutLe32(again.bytes, launcher.securityEntryAt, static_cast<uint32_t>(placed.size()));
        // The entry's size is the length of the table that was cut, so the table runs exactly to
        // the file's end.
        PutLe32(again.bytes, launcher.securityEntryAt + 4,
                static_cast<uint32_t>(launcher.bytes.size() - launcher.certificateAt));
        ASSERT_TRUE(WriteFile(Join(game, "launcher.exe"), again.bytes));
        r = RunTool({"check", game});
        EXPECT_EQ(r.exitCode, clean) << r.out;
        EXPECT_TRUE(HasLine(r.out, "launcher.exe: note: ", "is signed")) << r.out;
        EXPECT_TRUE(HasLine(r.out, "launcher.exe: note: ", "stamped with the manifest's"))
            << r.out;
    }
}

// A launcher whose stamp resource is broken is refused, nothing written; an
// older launcher without one, or no program at all, is placed as it is,
// and both build and check warn that it verifies nothing.
TEST(Manifest, BuildRefusesABrokenStampAndPlacesAnUnstampedLauncherAsItIs) {
    // The base for the changes below: an unsigned PE32 fixture with an empty stamp.
    const PeFixture pe = MakePe(PeParts());
    // Hands the change a whole fixture, so it can reach offsets such as stampAt or
    // stampDataEntryAt. It returns only the bytes to place.
    auto changed = [&](const std::function<void(PeFixture&)>& change) {
        PeFixture f = pe;
        change(f);
        return f.bytes;
    };
    // A fixture with no LORNSTAMP resource, the older launcher.
    PeParts unnamed;
    unnamed.stamp = false;
    // A signed fixture, used to append bytes behind its certificate table.
    PeParts signedParts;
    signedParts.certificate = 64;
    const struct {
        const char* label;
        std::string launcher;
        int exitCode;
        const char* message;
    } cases[] = {
        {"a stamp of 47 bytes", changed([](PeFixture& f) { PutLe32(f.bytes, f.stampDataEntryAt + 4, 47); }),
         CHECK_INVALID, "the resource LORNSTAMP is 47 bytes, not 48"},
        {"another magic", changed([](PeFixture& f) { f.bytes[f.stampAt] = 'L'; }), CHECK_INVALID,
         "does not begin with 'lorn-stamp 1'"},
        {"no language", changed([](PeFixture& f) { f.bytes[f.stampLanguagesAt + 14] = 0; }),
         CHECK_INVALID, "has no language entry"},
        {"a language that is a directory",
         changed([](PeFixture& f) { f.bytes[f.stampLanguageAt + 3] = '\x80'; }), CHECK_INVALID,
         "its language entry is a directory"},
        {"data outside the sections",
         changed([](PeFixture& f) { PutLe32(f.bytes, f.stampDataEntryAt, 0x9000); }),
         CHECK_INVALID, "its data lies outside the file's sections"},
        {"RT_RCDATA that is no directory",
         changed([](PeFixture& f) { f.bytes[f.rcdataTargetAt + 3] = 0; }), CHECK_INVALID,
         "RT_RCDATA is no directory"},
        {"a name outside the sections",
         changed([](PeFixture& f) { PutLe32(f.bytes, f.stampEntryAt, 0x80007000); }),
         CHECK_INVALID, "a resource name lies outside the file's sections"},
        {"a resource section past the file's end",
         changed([](PeFixture& f) { PutLe32(f.bytes, f.rsrcSectionAt + 16, 0x1000); }),
         CHECK_INVALID, "section 2 runs past the file's end"},
        {"bytes behind the signature",
         [&] {
             // The certificate table no longer ends the file. The build refuses this launcher, not
             // just warns.
             PeFixture f = MakePe(signedParts);
             return f.bytes + "appended";
         }(),
         CHECK_INVALID, "the signature's certificate table does not end the file"},
        {"no stamp resource", MakePe(unnamed).bytes, CHECK_WARNINGS,
         "has no stamp resource (a launcher older than the package manifest): it is placed "
         "unstamped, and it verifies nothing"},
        {"no resources at all",
         changed([](PeFixture& f) { PutLe32(f.bytes, f.resourceEntryAt, 0); }), CHECK_WARNINGS,
         "has no stamp resource"},
        {"no Windows program", "LAUNCHER", CHECK_WARNINGS,
         "is no Windows program (no PE headers): it is placed as it is"},
    };
    // Each case lays fresh sources and builds into a fresh folder, so an earlier case's output
    // cannot satisfy a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string sources = ScratchPath("sources");
        LayClean(sources, c.launcher);
        const std::string game = ScratchPath("game");
        const ToolResult r = RunTool({"build", Join(sources, "p.toml"), "-o", game});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // A refused launcher is reported as an error, and one placed unstamped as a warning.
        // Either way the message is on the same line as its level.
        const char* level = c.exitCode == CHECK_INVALID ? ": error: launcher.exe ("
                                                        : ": warning: launcher.exe (";
        EXPECT_TRUE(HasLine(r.out, level, c.message)) << r.out;
        // A refusal writes nothing: the output folder does not even exist.
        if (c.exitCode == CHECK_INVALID) {
            EXPECT_FALSE(fsys::Exists(game));
            continue;
        }
        // Placed byte for byte, with no stamp and no checksum change.
        EXPECT_EQ(ReadFile(Join(game, "launcher.exe")), c.launcher);
        const ToolResult checked = RunTool({"check", game});
        // Check repeats the warning in every placed case, whether the launcher is an older one or
        // no program.
        EXPECT_EQ(checked.exitCode, CHECK_WARNINGS) << checked.out;
        EXPECT_TRUE(HasLine(checked.out, "launcher.exe: warning: launcher.exe ",
                            "it verifies nothing it reads or runs with an administrator's rights"))
            << checked.out;
    }
}

// A launcher.exe in the folder that the project does not place keeps its
// stamp, which the new manifest does not match: build says so.
TEST(Manifest, BuildWarnsOfALauncherItDoesNotPlace) {
    // The project has no [launcher] table, so the build places none.
    const std::string sources = ScratchPath("sources");
    ASSERT_TRUE(Lay(sources, {{"p.toml", "[game]\nexe = 'g.exe'\nsource = 'g.exe'\n"},
                              {"g.exe", "G"}}));
    // A fixture with an empty stamp, already in the folder before the build.
    const std::string launcher = MakePe(PeParts()).bytes;
    const std::string game = ScratchPath("game");
    ASSERT_TRUE(Lay(game, {{"launcher.exe", launcher}}));
    // The build warns rather than fails, and leaves the file as it was.
    const ToolResult r = RunTool({"build", Join(sources, "p.toml"), "-o", game});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.out, "p.toml: warning: launcher.exe of ",
                        "is not the project's: the build does not stamp it"))
        << r.out;
    EXPECT_EQ(ReadFile(Join(game, "launcher.exe")), launcher);
}

// Every change to what the launcher uses with rights after the build, and
// every change to the manifest or the stamp, is an error of check's, named
// at its place.
TEST(Manifest, CheckNamesEveryTamperingAsAnError) {
    // One set of sources serves every case. Each case builds it anew, so changes never pile up.
    const PeFixture launcher = MakePe(PeParts());
    const std::string sources = ScratchPath("sources");
    LayClean(sources, launcher.bytes);
    using Change = std::function<void(const std::string& game)>;
    // Captures file and bytes by value, because the returned change is kept in cases after the
    // arguments are gone.
    auto replace = [](const std::string& file, const std::string& bytes) {
        return [file, bytes](const std::string& game) {
            ASSERT_TRUE(WriteFile(Join(game, file), bytes));
        };
    };
    // A clean package's manifest line of a file, and the place of a file.
    const std::string manifestAt = "/System32File_2/manifest.txt:";
    // Each error pairs a place, joined to the game folder's path, with the text that must share
    // its line.
    const struct {
        const char* label;
        Change change;
        std::vector<std::pair<std::string, std::string>> errors;  // place, message
    } cases[] = {
        {"nothing", [](const std::string&) {}, {}},
        {"the installer replaced", replace("redist/setup.exe", "EVIL SETUP"),
         {{manifestAt, "'redist\\setup.exe' is 10 bytes, and the manifest lists 5: the launcher "
                       "does not trust it"}}},
        {"a library to register replaced", replace("bin/com.dll", "CoM"),
         {{manifestAt, "'bin\\com.dll' holds other bytes than the manifest lists (SHA-256 " +
                           Sha256Hex("CoM", 3) + ", listed " + Sha256Hex("COM", 3) + ")"}}},
        {"a package copy replaced", replace("System32File_2/%Windows%/a.ini", "B"),
         {{manifestAt, "'System32File_2\\%Windows%\\a.ini' holds other bytes"}}},
        {"a byte of the script changed",
         [](const std::string& game) {
             // Changes one byte of the compiled script: the 'a' of "a.ini" becomes 'b'. The size
             // stays the same, so the manifest reports other bytes, not another size.
             const std::string path = Join(game, "System32File_2/reg.lorn");
             std::string script = ReadFile(path);
             const size_t at = script.find("a.ini");
             ASSERT_NE(at, std::string::npos);
             script[at] = 'b';
             ASSERT_TRUE(WriteFile(path, script));
         },
         {{manifestAt, "'System32File_2\\reg.lorn' holds other bytes"}}},
        {"a record added to the script",
         [](const std::string& game) {
             // The compiled records carry no source line and add a third record. reg.lorn's size
             // changes, and the new copy b.ini is listed nowhere.
             ASSERT_TRUE(WriteFile(Join(game, "System32File_2/reg.lorn"),
                                   Script(std::string(kScriptRecords) +
                                          "[[record]]\ntype = 'File'\npath = '%Windows%\\b.ini'\n")));
             ASSERT_TRUE(WriteFile(Join(game, "System32File_2/%Windows%/b.ini"), "B"));
         },
         {{manifestAt, "'System32File_2\\reg.lorn' is "},
          {"/System32File_2/%Windows%/b.ini: error: ",
           "the manifest does not list record 2's package copy 'System32File_2\\%Windows%\\b.ini', "
           "which the launcher uses with an administrator's rights"}}},
        {"an installer the manifest does not list",
         [](const std::string& game) {
             // Rewrites lornRun.ini in GBK with a second component. The ini's bytes then differ
             // from the manifest, and more.exe is an installer the manifest does not list.
             ASSERT_TRUE(WriteFile(
                 Join(game, "lornRun.ini"),
                 Gbk("[ModuleName]\r\n1=Runtime\r\n2=More\r\n\r\n[Runtime]\r\ntype=regread\r\n"
                     "path=SOFTWARE\\Vendor\r\nexe=redist\\setup.exe\r\n\r\n[More]\r\n"
                     "type=regread\r\npath=SOFTWARE\\More\r\nexe=redist\\more.exe\r\n\r\n"
                     "[ChineseName]\r\nRuntime=运行库\r\nMore=更多\r\n")));
             ASSERT_TRUE(WriteFile(Join(game, "redist/more.exe"), "MORE"));
         },
         {{manifestAt, "'lornRun.ini' "},
          {"/redist/more.exe: error: ", "the manifest does not list component 2's installer "
                                        "'redist\\more.exe'"}}},
        {"the manifest edited",
         [](const std::string& game) {
             // Flips the first character of lornRun.ini's line, which is its digest. That line
             // then mismatches, and the manifest's own digest no longer matches the stamp.
             const std::string path = Join(game, kManifest);
             std::string manifest = ReadFile(path);
             const size_t line = manifest.find(" lornRun.ini\r\n");
             ASSERT_NE(line, std::string::npos);
             // If the line were the first one, rfind would return npos. npos + 1 wraps to 0, which
             // is still the line's start.
             const size_t at = manifest.rfind('\n', line) + 1;
             // '0' becomes '1' and any other character becomes '0', so the character always
             // changes.
             manifest[at] = manifest[at] == '0' ? '1' : '0';
             ASSERT_TRUE(WriteFile(path, manifest));
         },
         {{manifestAt, "'lornRun.ini' holds other bytes than the manifest lists"},
          {"/launcher.exe: error: ", "launcher.exe is stamped with SHA-256 "}}},
        {"the manifest made no manifest",
         [](const std::string& game) {
             // A trailing line that is not "digest size path" makes the whole file no manifest.
             // The stamp also stops matching.
             const std::string path = Join(game, kManifest);
             ASSERT_TRUE(WriteFile(path, ReadFile(path) + "junk\r\n"));
         },
         {{manifestAt, "no valid manifest: not 'digest size path': the launcher trusts none of "
                       "the package's files"},
          {"/launcher.exe: error: ", "launcher.exe is stamped with SHA-256 "}}},
        {"the manifest deleted",
         [](const std::string& game) {
             // u8path is needed because Join gives UTF-8. remove returning false means the build
             // left no manifest to delete.
             ASSERT_TRUE(std::filesystem::remove(std::filesystem::u8path(Join(game, kManifest))));
         },
         {{"/System32File_2/manifest.txt: error: ",
           "no manifest, but launcher.exe is stamped: the launcher trusts none of the package's "
           "files"}}},
        {"the launcher's stamp changed",
         [&launcher](const std::string& game) {
             // Flips the low bit of one byte of the stamp past its magic. It still reads as a
             // stamp but names another digest.
             const std::string path = Join(game, "launcher.exe");
             std::string bytes = ReadFile(path);
             bytes[launcher.stampAt + 20] ^= 1;
             ASSERT_TRUE(WriteFile(path, bytes));
         },
         {{"/launcher.exe: error: ", "launcher.exe is stamped with SHA-256 "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string game = ScratchPath("game");
        // Every case starts from a clean build, so any error comes from the case's change.
        ASSERT_EQ(RunTool({"build", Join(sources, "p.toml"), "-o", game}).exitCode, CHECK_CLEAN);
        c.change(game);
        const ToolResult r = RunTool({"check", game});
        // Any listed error must make check exit CHECK_INVALID. No change must leave it
        // CHECK_CLEAN.
        EXPECT_EQ(r.exitCode, c.errors.empty() ? CHECK_CLEAN : CHECK_INVALID) << r.out;
        for (const auto& e : c.errors) {
            // The place is the game folder's UTF-8 path followed by the file. So the message must
            // name the right file, not merely appear.
            EXPECT_TRUE(HasLine(r.out, fsys::ToUtf8(game) + e.first, e.second)) << r.out;
            // The same message must also be at error level, not a warning or note with the same
            // text.
            EXPECT_TRUE(HasLine(r.out, ": error: ", e.second)) << r.out;
        }
    }
}
