// check: where a script fails to load (record, offset, field, reason), and
// what loads but has no effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ToolRun.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"

using namespace tooltest;

namespace {

// Runs CheckScript on an encoded image. A package folder is looked up only when gameDir is given;
// otherwise a null lookup is passed and nothing on disk is consulted.
int RunCheck(const std::string& image, std::vector<Finding>& findings,
             const std::string* gameDir = nullptr) {
    PackageLookup package;
    if (gameDir)
        package.dir = *gameDir;
    return CheckScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(),
                       gameDir ? &package : nullptr, findings);
}

// The four bytes of v, most significant first, which is how the image's header and length fields
// are written.
std::string Be32(uint32_t v) {
    std::string s;
    WriteBigEndian32(v, s);
    return s;
}

// Encodes one Directory record on its own, without the 8-byte header that ImageAround puts in
// front of the records.
std::string DirectoryRecord(const std::string& path) {
    CDirectoryAction action;
    action.path = path;
    return RecordBytes(action);
}

// Each image below breaks decoding at one place. The finding must give the record index (-1 for
// the header), the offset from the image start, the field and the reason, and dump must fail with
// the same reason.
TEST(Check, ReportsWhereAndWhyAScriptDoesNotLoad) {
    // The copies below each change one byte. Inside an image this record starts at offset 8, and a
    // second copy starts at 8 + 22 = 30.
    const std::string good = DirectoryRecord("D:\\A");  // 22 bytes
    std::string badKind = good;
    // Byte 17 is the path's text kind. Kind 7 is rejected, and the finding points at that byte
    // itself: 30 + 17 in the two-record image.
    badKind[17] = 7;
    std::string longText = good;
    // Byte 16 is the low byte of the path's big-endian length, which makes the length 50 inside a
    // 22-byte record. The finding points at 8 + 13, not at byte 16.
    longText[16] = 50;
    std::string negativeBody = good;
    // Setting the top bit of byte 9 makes the body section length negative. The broken record is
    // the third, so the finding sits at 52 + 9 = 61.
    negativeBody[9] = '\x80';
    std::string regKey = RecordBytes(CRegKeyAction());
    std::string cutKey = regKey.substr(0, 15);  // rootKey has 2 of its 4 bytes
    // Byte 3 is the low byte of the record length. Setting it to 15 makes the record end exactly
    // where the bytes end, so decoding fails inside the record on rootKey rather than on the
    // length.
    cutKey[3] = 15;
    struct Case {
        const char* label;
        std::string image;
        int record;
        size_t offset;
        const char* field;
        const char* reason;
    };
    // Record -1 marks a fault in the 8-byte header, which holds the total and then the count. A
    // count of 2 over one 22-byte record fails reading record 1's length at 8 + 22 = 30. A first
    // record claiming 400 bytes is stepped over, so the fault is reported at record 1, offset 8 +
    // 400 = 408. A count of 0xFFFFFFFF reads as negative.
    const Case cases[] = {
        {"3 bytes", std::string("\0\0\0", 3), -1, 0, "", "has 3 bytes"},
        {"no count", Be32(8), -1, 4, "", "record count is cut off"},
        {"negative count", Be32(8) + Be32(0xFFFFFFFF), -1, 4, "", "is negative"},
        {"count above the records", ImageAround(good, 2), 1, 30, "", "record length is cut off"},
        {"text kind 7", ImageAround(good + badKind, 2), 1, 30 + 17, "path", "text kind 7"},
        {"text longer than the record", ImageAround(longText, 1), 0, 8 + 13, "path", "length 50 runs past"},
        {"negative body section", ImageAround(good + good + negativeBody, 3), 2, 52 + 9, "", "body section length"},
        {"number cut off", ImageAround(cutKey, 1), 0, 8 + 13, "rootKey", "number is cut off"},
        {"record length below 4", ImageAround(Be32(2), 1), 0, 8, "", "below 4"},
        {"record length past the end, then a record",
         ImageAround(Be32(400) + good.substr(4) + good, 2), 1, 408, "", "past the end of the file"},
        {"unknown type longer than the file", ImageAround(Be32(400) + Be32(5) + "\x07", 1), 0, 8, "", "steps over"},
    };
    for (const Case& c : cases) {
        std::vector<Finding> findings;
        EXPECT_EQ(RunCheck(c.image, findings), CHECK_INVALID) << c.label;
        // Each broken image must give exactly one finding, the error, and nothing after it.
        ASSERT_EQ(findings.size(), 1u) << c.label;
        const Finding& f = findings[0];
        EXPECT_EQ(f.level, FINDING_ERROR) << c.label;
        EXPECT_EQ(f.record, c.record) << c.label;
        EXPECT_EQ(f.offset, c.offset) << c.label;
        EXPECT_EQ(f.field, c.field) << c.label;
        EXPECT_NE(f.message.find(c.reason), std::string::npos) << c.label << ": " << f.message;
        // dump refuses the same script with the same place.
        std::string text, error;
        // dump and check must agree on the reason. Only the message text is compared, because dump
        // returns just an error string.
        EXPECT_FALSE(DumpScript(reinterpret_cast<const unsigned char*>(c.image.data()),
                                c.image.size(), text, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": " << error;
    }
}

// Each TOML snippet compiles to a one-record script that loads but has one part with no effect.
// Exactly one warning must name record 0 at offset 8, right after the header, together with the
// field, or '' when the warning is about the whole record.
TEST(Check, WarnsAboutRecordsThatDoNothing) {
    struct Case {
        const char* label;
        const char* toml;
        const char* field;
        const char* reason;
    };
    const Case cases[] = {
        {"key reference", "type = 'RegKeyRef'\nrootKey = 'HKLM'\nkeyPath = 'K'", "", "does nothing"},
        {"empty key path", "type = 'RegKey'\nrootKey = 'HKLM'", "keyPath", "creates nothing"},
        {"root key not predefined", "type = 'RegKey'\nrootKey = 7\nkeyPath = 'K'", "rootKey", "no predefined root key"},
        {"short REG_DWORD", "type = 'RegValue'\nrootKey = 'HKCU'\nvalueType = 'REG_DWORD'\nvalueData = { hex = '01' }", "valueData", "1 bytes, not 4"},
        {"multi-string", "type = 'RegValue'\nrootKey = 'HKCU'\nvalueType = 'REG_MULTI_SZ'\nvalueData = ['a', 'b']", "valueData", "only the first string"},
        {"reserved word", "type = 'RegValue'\nrootKey = 'HKCU'\nvalueType = 'REG_SZ'\nvalueData = 'x'\nreservedWord = 1", "reservedWord", "not 0"},
        {"empty file path", "type = 'FileEx'\nauxText = 'a'", "path", "empty path"},
        {"no regsvr32", "type = 'RegsvrCommand'\nprogram = 'RegSvr32'\nparameters = '/s a.dll'", "", "mention regsvr32"},
        {"program of 4 bytes", "type = 'RegsvrCommand'\nprogram = 'run_'\nparameters = 'regsvr32 /s a.dll'", "program", "exactly 4 bytes"},
        {"no program part", "type = 'RegsvrCommand'\nparameters = 'regsvr32'", "parameters", "runs nothing"},
        {"service without name", "type = 'Service'\nbinaryPath = 'C:\\s.exe'", "serviceName", "no service"},
        {"DLL without path", "type = 'DllRegister'", "dllPath", "registers nothing"},
        {"unquoted work folder", "type = 'RegsvrCommand'\nprogram = 'regsvr32'\nparameters = '/s %WorkPath%\\a.dll'", "parameters", "%WorkPath% outside double quotes"},
        {"work folder after a closed quote", "type = 'RegsvrCommand'\nprogram = 'regsvr32'\nparameters = '/s \"x\" %WorkPath%\\a.dll'", "parameters", "%WorkPath% outside double quotes"},
        {"unquoted folder macro", "type = 'RegsvrCommand'\nprogram = '%Program Files%\\regsvr32.exe'\nparameters = '/s a.dll'", "program", "%Program Files% outside double quotes"},
        {"unknown type", "type = 13\nraw = '00000005 0d'", "typeId", "unknown record type 13"},
        // Macros the launcher leaves as written, in every text it expands.
        {"unknown macro in a file path", "type = 'File'\npath = '%AppDate%\\x.ini'", "path",
         "unknown macro %AppDate%: the launcher leaves it as written (%AppData%?)"},
        {"unknown macro in a folder", "type = 'Directory'\npath = '%WorkPth%\\Saves'", "path",
         "unknown macro %WorkPth%"},
        {"macro in the wrong case", "type = 'FileEx'\npath = '%windows%\\x.ini'", "path",
         "unknown macro %windows%: the launcher leaves it as written (%Windows%?)"},
        {"work folder in a file path", "type = 'File'\npath = '%WorkPath%\\x.ini'", "path",
         "%WorkPath% is filled in only in registry values and registration records"},
        {"macro without its backslash", "type = 'File'\npath = '%Windows%/x.ini'", "path",
         "%Windows% is filled in only when a backslash follows it"},
        {"unknown macro in a value", "type = 'RegValue'\nrootKey = 'HKCU'\nkeyPath = 'K'\n"
         "valueType = 'REG_SZ'\nvalueData = '%WorkPth%\\game.exe'", "valueData",
         "unknown macro %WorkPth%: the launcher leaves it as written (%WorkPath%?)"},
        {"unknown macro in a command", "type = 'RegsvrCommand'\nprogram = 'regsvr32'\n"
         "parameters = '/s \"%ProgramFile%\\a.dll\"'", "parameters", "unknown macro %ProgramFile%"},
        {"unknown macro in a library", "type = 'DllRegister'\ndllPath = '%Workpath%\\a.dll'",
         "dllPath", "unknown macro %Workpath%"},
        {"two folder macros", "type = 'RegsvrCommand'\nprogram = 'regsvr32'\n"
         "parameters = '/s \"%Windows%\\a.dll\" \"%AppData%\\b.dll\"'", "parameters",
         "the launcher fills in one folder macro per text, %Windows% here: %AppData% stays as "
         "written"},
        // Services: created with their texts as they stand.
        {"macro in a service's program", "type = 'Service'\nserviceName = 'S'\n"
         "binaryPath = '%WorkPath%\\svc.exe'", "binaryPath",
         "holds %WorkPath%, which the launcher does not fill in for a service: the service cannot "
         "start"},
        {"folder macro in a service's program", "type = 'Service'\nserviceName = 'S'\n"
         "binaryPath = '\"%Program Files%\\V\\svc.exe\" -run'", "binaryPath",
         "holds %Program Files%"},
        {"service display name", "type = 'Service'\nserviceName = 'VendorUpdate'\n"
         "displayName = 'Vendor Update'\nbinaryPath = 'C:\\Windows\\svc.exe'", "displayName",
         "the launcher names the service 'VendorUpdate' and does not use 'Vendor Update'"},
    };
    for (const Case& c : cases) {
        std::string image, error;
        ASSERT_TRUE(CompileScript(std::string("[[record]]\n") + c.toml, "t.toml", image, error))
            << c.label << ": " << error;
        std::vector<Finding> findings;
        // The verdict must be CHECK_WARNINGS, so there are no errors; findings of other levels are
        // dropped before the warnings are counted.
        EXPECT_EQ(RunCheck(image, findings), CHECK_WARNINGS) << c.label;
        std::vector<Finding> warnings;
        for (const Finding& f : findings)
            if (f.level == FINDING_WARNING)
                warnings.push_back(f);
        ASSERT_EQ(warnings.size(), 1u) << c.label;
        EXPECT_EQ(warnings[0].record, 0) << c.label;
        EXPECT_EQ(warnings[0].offset, 8u) << c.label;
        EXPECT_EQ(warnings[0].field, c.field) << c.label;
        EXPECT_NE(warnings[0].message.find(c.reason), std::string::npos)
            << c.label << ": " << warnings[0].message;
    }
}

// Six records that check accepts. A Directory with a stray body byte gives the only finding, a
// note, and notes leave the verdict at CHECK_CLEAN.
TEST(Check, ACleanScriptHasNoFindingsAndOddLayoutsOnlyNotes) {
    std::string image, error;
    // The Directory's extra = 'ff' adds one byte behind its known fields; it is record 2, which
    // the note must name. None of these draws a warning: quoted %WorkPath% and %Windows% in one
    // text, the '%%' and '50%' texts, or %SystemRoot% in a REG_EXPAND_SZ value or a service path.
    ASSERT_TRUE(CompileScript("[[record]]\ntype = 'RegValue'\nrootKey = 'HKCU'\nkeyPath = 'K'\n"
                              "valueType = 'REG_SZ'\nvalueData = '%WorkPath%'\n"
                              "[[record]]\ntype = 'RegsvrCommand'\nparameters = 'regsvr32 /s a.dll'\n"
                              "[[record]]\ntype = 'Directory'\npath = 'D:\\A'\nextra = 'ff'\n"
                              // Quoted folders, and texts that are no folder macro.
                              "[[record]]\ntype = 'RegsvrCommand'\nprogram = 'regsvr32'\n"
                              "parameters = '/s \"%WorkPath%\\a b.dll\" \"%Windows%\\c.dll\" "
                              "%% 50% of 4'\n"
                              // Macros of the system, which Windows fills in itself.
                              "[[record]]\ntype = 'RegValue'\nrootKey = 'HKCU'\nkeyPath = 'K'\n"
                              "valueType = 'REG_EXPAND_SZ'\nvalueData = '%SystemRoot%\\x'\n"
                              "[[record]]\ntype = 'Service'\nserviceName = 'S'\n"
                              "displayName = 'S'\nbinaryPath = '%SystemRoot%\\s.exe'\n",
                              "t.toml", image, error))
        << error;
    std::vector<Finding> findings;
    EXPECT_EQ(RunCheck(image, findings), CHECK_CLEAN);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].level, FINDING_NOTE);
    EXPECT_EQ(findings[0].record, 2);
    EXPECT_NE(findings[0].message.find("1 bytes in the body behind the known fields"), std::string::npos);

    findings.clear();
    // Three extra bytes after the last record keep the verdict clean but give three findings. The
    // second is the note for the file, placed at the old end, image.size().
    EXPECT_EQ(RunCheck(image + "xyz", findings), CHECK_CLEAN);
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_NE(FormatFinding(findings[1]).find("note: file, offset " + std::to_string(image.size())),
              std::string::npos) << FormatFinding(findings[1]);
}

// The package mirrors each placed path under game/System32File_2. A macro is kept as a folder of
// that name, and a drive letter becomes a bare letter folder (D:\Tools becomes D/Tools). Copies
// exist for records 0 and 1 only.
TEST(Check, ReportsFileRecordsWhosePackageCopyIsMissing) {
    namespace fs = std::filesystem;
    const fs::path game = ScratchPath("game");
    fs::create_directories(game / "System32File_2" / "%Windows%" / "system32");
    fs::create_directories(game / "System32File_2" / "D" / "Tools");
    ASSERT_TRUE(WriteFile((game / "System32File_2" / "%Windows%" / "system32" / "a.dll").u8string(), "a"));
    ASSERT_TRUE(WriteFile((game / "System32File_2" / "D" / "Tools" / "y.dll").u8string(), "y"));
    std::string image, error;
    // Records 2 and 4 have no copy and must be reported. The Directory record (record 3) gets no
    // lookup and no finding.
    ASSERT_TRUE(CompileScript("[[record]]\ntype = 'File'\npath = '%Windows%\\system32\\a.dll'\n"
                              "[[record]]\ntype = 'FileExRaw'\npath = 'D:\\Tools\\y.dll'\n"
                              "[[record]]\ntype = 'FileEx'\npath = '%Windows%\\system32\\b.dll'\n"
                              "[[record]]\ntype = 'Directory'\npath = '%AppData%\\Saves'\n"
                              "[[record]]\ntype = 'File'\npath = '%Windows%\\游戏.dll'\n",
                              "t.toml", image, error))
        << error;
    const std::string dir = game.u8string();
    std::vector<Finding> findings;
    EXPECT_EQ(RunCheck(image, findings, &dir), CHECK_WARNINGS);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].record, 2);
    EXPECT_EQ(findings[0].field, "path");
    EXPECT_NE(findings[0].message.find("b.dll"), std::string::npos) << findings[0].message;
    // Both the script path and the package path read as UTF-8.
    EXPECT_EQ(findings[1].record, 4);
    const std::string& message = findings[1].message;
    const size_t first = message.find("游戏.dll");
    ASSERT_NE(first, std::string::npos) << message;
    // The name must appear twice, once as the script path and once inside the package path, so a
    // search that starts after the first match must find it again.
    EXPECT_NE(message.find("游戏.dll", first + 1), std::string::npos) << message;

    findings.clear();
    EXPECT_EQ(RunCheck(image, findings), CHECK_CLEAN) << "without the folder nothing is looked up";
    fs::remove_all(game);
}

// A service's program: binaryPath takes no macros, so it must name a file
// the script places where the service manager will look, or one the system
// holds. A copy to %Windows%\system32 by the 32-bit launcher lands in
// SysWOW64 on a 64-bit Windows.
TEST(Check, WarnsWhenAServiceNamesNoPlacedProgram) {
    // Each case puts its files ahead of this service record and then closes the quoted binaryPath.
    // The verdict is not checked, only the formatted findings.
    const std::string service =
        "[[record]]\ntype = 'Service'\nserviceName = 'Svc'\nbinaryPath = '";
    struct Case {
        const char* label;
        std::string files;       // records before the service
        std::string binaryPath;  // as written in the record
        const char* warning;     // "" for none
    };
    // A quoted program followed by arguments still matches the placed %Program Files% file. Paths
    // under C:\WINDOWS\system32 and paths that start with %SystemRoot% count as the system's own
    // and draw no warning.
    const Case cases[] = {
        {"placed in its own folder", "[[record]]\ntype = 'File'\npath = '%Program Files%\\Vendor\\svc.exe'\n",
         "\"C:\\Program Files\\Vendor\\svc.exe\" -run", ""},
        {"placed in system32", "[[record]]\ntype = 'File'\npath = '%Windows%\\system32\\svc.exe'\n",
         "C:\\Windows\\system32\\svc.exe",
         "record 0 places svc.exe in %Windows%\\system32, where the 32-bit launcher's copy lands in "
         "SysWOW64 on a 64-bit Windows"},
        {"placed nowhere", "", "D:\\Games\\svc.exe",
         "'D:\\Games\\svc.exe' names no file that the script places"},
        {"a system program", "", "C:\\WINDOWS\\system32\\svchost.exe -k netsvcs", ""},
        {"a system variable", "", "%SystemRoot%\\system32\\svchost.exe -k netsvcs", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string image, error;
        ASSERT_TRUE(CompileScript(c.files + service + c.binaryPath + "'\n", "s.toml", image, error))
            << error;
        std::vector<Finding> findings;
        RunCheck(image, findings);
        std::string all;
        for (const Finding& f : findings)
            all += FormatFinding(f) + "\n";
        // A warning must carry both the field prefix that FormatFinding writes and the expected
        // text; with no warning expected, binaryPath must not appear in any finding.
        if (*c.warning) {
            EXPECT_NE(all.find("field binaryPath: "), std::string::npos) << all;
            EXPECT_NE(all.find(c.warning), std::string::npos) << all;
        } else {
            EXPECT_EQ(all.find("binaryPath"), std::string::npos) << all;
        }
    }
}

}  // namespace
