// The text forms shipped with the project: the README's example of every
// record type and the demo package's script source.
#include <gtest/gtest.h>

#include <set>

#include "ToolRun.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"

using namespace tooltest;

namespace {

// The first ```toml block after the heading of the text form.
std::string ReadmeExample() {
    const std::string readme = ReadFile(SourcePath(LORNTOOL_README));
    const size_t section = readme.find("### The text form");
    const size_t start = readme.find("```toml\n", section);
    if (section == std::string::npos || start == std::string::npos)
        return std::string();
    const size_t end = readme.find("```\n", start + 8);
    return readme.substr(start + 8, end - start - 8);
}

TEST(Examples, ReadmeExampleHoldsEveryRecordTypeAndRoundTrips) {
    const std::string text = ReadmeExample();
    ASSERT_FALSE(text.empty());
    std::string image, error;
    ASSERT_TRUE(CompileScript(text, "README.md", image, error)) << error;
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
    std::string image, error;
    ASSERT_TRUE(CompileScript(ReadFile(SourcePath(LORNTOOL_DEMO_SOURCE)), "reg.lorn.toml", image,
                              error))
        << error;
    std::vector<Finding> findings;
    EXPECT_EQ(CheckScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(),
                          nullptr, findings),
              CHECK_CLEAN);
    EXPECT_TRUE(findings.empty());
}

}  // namespace
