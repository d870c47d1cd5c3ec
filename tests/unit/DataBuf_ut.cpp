/*
 * Unit tests for CDataBuf's New and LoadFile, checked only through its public data and length
 * fields. The New tests cover three cases: a same-length call keeps its block and zeroes it only
 * when init is set, zero length fails only on a buffer without a block, and a failed allocation
 * leaves the buffer empty. The LoadFile tests cover two cases: a load replaces whatever the buffer
 * held with the whole file, and a failed load keeps the earlier bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FileHolder.h"
#include "base/Handles.h"
#include "common/TestUtil.h"
#include "io/DataBuf.h"
#include "unit/ThrCapture.h"

namespace {

using testutil::ScratchDir;
using testutil::WriteFileBytes;

// A zero-length buffer passes, since the loop never runs.
bool AllBytesAre(const CDataBuf& buf, unsigned char value) {
    for (uint32_t i = 0; i < buf.length; ++i)
        if (buf.data[i] != value)
            return false;
    return true;
}

// Null data gives an empty string, so buffers without a block can still be compared.
std::string Contents(const CDataBuf& buf) {
    return buf.data ? std::string(reinterpret_cast<const char*>(buf.data), buf.length)
                    : std::string();
}

TEST(CDataBuf, NewReusesZeroesAndResizes) {
    CDataBuf buf;
    EXPECT_EQ(nullptr, buf.data);
    EXPECT_EQ(0u, buf.length);

    ASSERT_TRUE(buf.New(16, 1));
    EXPECT_EQ(16u, buf.length);
    EXPECT_TRUE(AllBytesAre(buf, 0));
    memset(buf.data, 0xAB, buf.length);
    // Kept to tell whether later calls to New reuse this same block.
    unsigned char* block = buf.data;

    // Same length: the block and its bytes stay.
    ASSERT_TRUE(buf.New(16, 0));
    EXPECT_EQ(block, buf.data);
    EXPECT_TRUE(AllBytesAre(buf, 0xAB));

    // Same length with init: zeroed in place.
    ASSERT_TRUE(buf.New(16, 1));
    EXPECT_EQ(block, buf.data);
    EXPECT_TRUE(AllBytesAre(buf, 0));

    // Growing with init gives zeroed bytes; the shrink to 3 without init checks only the length.
    ASSERT_TRUE(buf.New(40000, 1));
    EXPECT_EQ(40000u, buf.length);
    EXPECT_TRUE(AllBytesAre(buf, 0));
    ASSERT_TRUE(buf.New(3, 0));
    EXPECT_EQ(3u, buf.length);
}

TEST(CDataBuf, ZeroLength) {
    CDataBuf empty;
    // Neither init flag lets an empty buffer take a zero-length block.
    EXPECT_FALSE(empty.New(0, 0));
    EXPECT_FALSE(empty.New(0, 1));
    EXPECT_EQ(nullptr, empty.data);
    EXPECT_EQ(0u, empty.length);

    // On a held block, New(0) leaves a block of no bytes.
    CDataBuf buf;
    ASSERT_TRUE(buf.New(8, 1));
    EXPECT_TRUE(buf.New(0, 0));
    EXPECT_NE(nullptr, buf.data);
    EXPECT_EQ(0u, buf.length);
    EXPECT_TRUE(buf.New(0, 1));
}

#if !defined(_WIN64)
TEST(CDataBuf, FailedAllocationLeavesEmptyBuffer) {
    CDataBuf buf;
    ASSERT_TRUE(buf.New(16, 1));
    // More than a 32-bit process can hold.
    EXPECT_FALSE(buf.New(0xFFFFFFF0u, 1));
    // The earlier 16-byte block is not kept after the failure, yet the next New works normally.
    EXPECT_EQ(nullptr, buf.data);
    EXPECT_EQ(0u, buf.length);
    ASSERT_TRUE(buf.New(4, 1));
    EXPECT_TRUE(AllBytesAre(buf, 0));
}
#endif

// A 64-bit process gets even the largest block New accepts, so the failure
// is shown in a child whose array allocations come from a heap of 1 MiB.
TEST(CDataBuf, FailedAllocationInASmallHeapLeavesEmptyBuffer) {
    const std::string dir = ScratchDir("databuf-oom");
    // Runs the helper executable with its path quoted, sending its stdout to a file in the scratch
    // folder.
    thrtest::ChildRun run = thrtest::RunWithStdOut(
        "\"" + testutil::BinDir() + "databuf_oom.exe\"", dir + "stdout.txt", 30000);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(0u, run.exitCode) << run.output;
    // The child must still exit with 0 and log an error naming New's arguments; 2097152 bytes is 2
    // MiB, twice the child's heap.
    EXPECT_NE(std::string::npos, run.output.find("] [Error] [")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("CDataBuf::New(Len=2097152, Init=1) Fail\r\n"))
        << run.output;
}

TEST(CDataBufLoadFile, LoadsWholeFiles) {
    const std::string root = ScratchDir("load");
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 256);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty.bin", ""},
        {"one.bin", "x"},
        {"text.bin", std::string("a\r\nb\0c\x1A", 7)},
        {"big.bin", big},
        {u8"\u8AA0\uAC8C.bin", "a name of characters from two scripts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(root + c.name, c.bytes));
        CDataBuf buf;
        // Each case starts from a held 5-byte block, so LoadFile must replace it, even shrinking
        // to nothing for the empty file.
        ASSERT_TRUE(buf.New(5, 1));
        EXPECT_TRUE(buf.LoadFile(root + c.name));
        EXPECT_EQ(c.bytes.size(), buf.length);
        EXPECT_EQ(c.bytes, Contents(buf));
    }

    // An empty buffer loading an empty file stays without a block.
    CDataBuf fresh;
    EXPECT_TRUE(fresh.LoadFile(root + "empty.bin"));
    EXPECT_EQ(0u, fresh.length);
}

TEST(CDataBufLoadFile, UnreadableFilesKeepEarlierContents) {
    const std::string root = ScratchDir("load-fail");
    const std::string path = root + "held.bin";
    ASSERT_TRUE(WriteFileBytes(path, "contents"));
    CDataBuf buf;
    ASSERT_TRUE(buf.New(3, 0));
    memcpy(buf.data, "old", 3);

    EXPECT_FALSE(buf.LoadFile(root + "missing.bin"));
    // A folder that does not exist, then an empty path, then a directory instead of a file.
    EXPECT_FALSE(buf.LoadFile(root + "no-folder\\missing.bin"));
    EXPECT_FALSE(buf.LoadFile(""));
    EXPECT_FALSE(buf.LoadFile(root));
    EXPECT_EQ("old", Contents(buf));

    {
        // Any other handle blocks the load, even one sharing everything.
        FileHandle other(CreateFileA(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(other.valid());
        EXPECT_FALSE(buf.LoadFile(path));
        EXPECT_EQ("old", Contents(buf));
    }
    {
        // A file held open by FileHolder blocks the load until the holder is released.
        FileHolder holder;
        ASSERT_TRUE(holder.Start(path, false));
        EXPECT_FALSE(buf.LoadFile(path));
        EXPECT_EQ("old", Contents(buf));
        holder.Release();
    }
    // Once no other handle is open, the load succeeds and replaces "old".
    EXPECT_TRUE(buf.LoadFile(path));
    EXPECT_EQ("contents", Contents(buf));
}

}  // namespace
