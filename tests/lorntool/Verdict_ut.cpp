// Which scripts load is the launcher decoder's verdict alone: check and dump
// give it where a text meets the end of its record, and every script that
// loads dumps and compiles back to its own bytes.
#include <gtest/gtest.h>

#include "ToolRun.h"
#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/TextForm.h"

using namespace tooltest;

namespace {

std::string Hex(const char* hex) {
    std::string bytes;
    EXPECT_TRUE(ParseHex(hex, bytes)) << hex;
    return bytes;
}

bool LauncherLoads(const std::string& image) {
    CActionFactory factory;
    CSerialList list;
    list.SetFactory(&factory);
    return DecodeScript(list, reinterpret_cast<const unsigned char*>(image.data()), image.size());
}

// Records, from the length on: base section (5, type), body section, fields.
// Directory "D:\A": the text ends where the record does.
const char kDirectory[] = "00000016 00000005 09 0000000d 00000009 03 443a5c41";
// Its text one byte longer than the record has room for.
const char kDirectoryTextPast[] = "00000016 00000005 09 0000000d 0000000a 03 443a5c41";
// FileEx, the first of its two texts ("a") ending with the record.
const char kFileExFirstText[] = "00000013 00000005 06 0000000a 00000006 03 61";
// Directory whose text is a length of 4 alone: no kind byte, no content.
const char kDirectoryLength4[] = "00000011 00000005 09 00000008 00000004";

TEST(Verdict, TextsAtTheEndOfTheirRecordGetOneVerdictAndRoundTrip) {
    struct Case {
        const char* label;
        std::string image;
        bool loads;
        int record;         // where a refused script fails
        const char* field;
    };
    const Case cases[] = {
        {"text ends at its record's end", ImageAround(Hex(kDirectory), 1), true, 0, ""},
        {"text ends one byte before its record's end",
         ImageAround(Hex("00000017 00000005 09 0000000d 00000009 03 443a5c41 ff"), 1), true, 0, ""},
        {"text ends one byte before its record's end, the byte inside the body",
         ImageAround(Hex("00000017 00000005 09 0000000e 00000009 03 443a5c41 ff"), 1), true, 0, ""},
        {"text runs one byte past its record's end, onto the file's last byte",
         ImageAround(Hex(kDirectoryTextPast), 1) + "\xff", false, 0, "path"},
        {"text runs one byte past its record's end, past the file's end",
         ImageAround(Hex(kDirectoryTextPast), 1), false, 0, "path"},

        {"text ends at its record's end, a record behind",
         ImageAround(Hex(kDirectory) + Hex(kDirectory), 2), true, 0, ""},
        {"text ends one byte before its record's end, a record behind",
         ImageAround(Hex("00000017 00000005 09 0000000d 00000009 03 443a5c41 ff") + Hex(kDirectory), 2),
         true, 0, ""},
        {"text runs one byte past its record's end, into the next record",
         ImageAround(Hex(kDirectoryTextPast) + Hex(kDirectory), 2), false, 0, "path"},

        {"first of two texts ends at its record's end",
         ImageAround(Hex(kFileExFirstText), 1), true, 0, ""},
        {"first of two texts ends one byte before its record's end",
         ImageAround(Hex("00000014 00000005 06 0000000a 00000006 03 61 ff"), 1), true, 0, ""},
        // The body section says the second text starts on that last byte.
        {"first of two texts ends one byte before, the body holding that byte",
         ImageAround(Hex("00000014 00000005 06 0000000b 00000006 03 61 ff"), 1), false, 0, "path"},
        {"first of two texts runs one byte past its record's end",
         ImageAround(Hex("00000013 00000005 06 0000000a 00000007 03 61") + Hex(kDirectory), 2),
         false, 0, "auxText"},

        // A length below 5 leaves a text empty, and such a text has no kind byte.
        {"text of length 4 ends at its record's end", ImageAround(Hex(kDirectoryLength4), 1), true, 0, ""},
        {"text of length 4 ends one byte before its record's end",
         ImageAround(Hex("00000012 00000005 09 00000008 00000004 03"), 1), true, 0, ""},
        {"text of length 4 ends at its record's end, a record behind",
         ImageAround(Hex(kDirectoryLength4) + Hex(kDirectory), 2), true, 0, ""},
        {"first of two texts has length 4 and ends at its record's end",
         ImageAround(Hex("00000011 00000005 06 00000008 00000004"), 1), true, 0, ""},
        {"text of length 5 whose kind byte lies past its record's end",
         ImageAround(Hex("00000011 00000005 09 00000008 00000005") + Hex(kDirectory), 2), false, 0, "path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.loads, LauncherLoads(c.image)) << "the launcher's decoder";

        std::vector<Finding> findings;
        const int checked = CheckScript(reinterpret_cast<const unsigned char*>(c.image.data()),
                                        c.image.size(), nullptr, findings);
        EXPECT_EQ(!c.loads, checked == CHECK_INVALID);
        EXPECT_EQ(c.loads, findings.empty() || findings[0].level != FINDING_ERROR);
        if (!c.loads && !findings.empty()) {
            EXPECT_EQ(FINDING_ERROR, findings[0].level);
            EXPECT_EQ(c.record, findings[0].record);
            EXPECT_EQ(c.field, findings[0].field) << findings[0].message;
        }

        const std::string script = ScratchPath("verdict.lorn");
        const std::string text = ScratchPath("verdict.toml");
        const std::string again = ScratchPath("again.lorn");
        ASSERT_TRUE(WriteFile(script, c.image));
        const ToolResult check = RunTool({"check", script});
        EXPECT_EQ(c.loads ? checked : CHECK_INVALID, check.exitCode) << check.out << check.err;
        const ToolResult dump = RunTool({"dump", script, "-o", text});
        EXPECT_EQ(c.loads ? CHECK_CLEAN : CHECK_INVALID, dump.exitCode) << dump.err;
        if (!c.loads)
            continue;
        const ToolResult compile = RunTool({"compile", text, "-o", again});
        EXPECT_EQ(CHECK_CLEAN, compile.exitCode) << compile.err << ReadFile(text);
        EXPECT_EQ(FormatHex(c.image), FormatHex(ReadFile(again))) << ReadFile(text);
    }
}

}  // namespace
