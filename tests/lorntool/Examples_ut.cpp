// The text forms shipped with the project: the lorntool reference's example
// of every record type and the demo package's project file.
#include <gtest/gtest.h>

#include <set>

#include "ToolRun.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"

using namespace tooltest;

namespace {

std::string ReferenceExample() {
    return ReferenceToml("## The text form");
}

TEST(Examples, ReferenceExampleHoldsEveryRecordTypeAndRoundTrips) {
    const std::string text = ReferenceExample();
    ASSERT_FALSE(text.empty());
    std::string image, error;
    ASSERT_TRUE(CompileScript(text, "lorntool.md", image, error)) << error;
    ScriptScan scan;
    ScanScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), scan);
    ASSERT_TRUE(scan.loads);
    std::set<int> types;
    for (const RecordScan& record : scan.records)
        types.insert(record.typeId);
    for (int type = 1; type <= 12; ++type) {
        if (RecordTypeName(type)) {
            EXPECT_EQ(1u, types.count(type)) << type;
        }
    }
    EXPECT_EQ(1u, types.count(7)) << "a raw record";

    std::string dumped, again;
    ASSERT_TRUE(DumpScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(),
                           dumped, error));
    ASSERT_TRUE(CompileScript(dumped, "dump.toml", again, error)) << error;
    EXPECT_EQ(again, image);
}

TEST(Examples, DemoScriptCompilesClean) {
    // The demo's script as its project file builds it.
    const std::string dir = ScratchPath("demo-package");
    const ToolResult r = RunTool({"build", SourcePath(LORNTOOL_DEMO_SOURCE), "-o", dir});
    ASSERT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    const std::string image = ReadFile(Join(Join(dir, "System32File_2"), "reg.lorn"));
    ASSERT_FALSE(image.empty());
    std::vector<Finding> findings;
    EXPECT_EQ(CheckScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(),
                          nullptr, findings),
              CHECK_CLEAN);
    EXPECT_TRUE(findings.empty());
}

}  // namespace
