/*
 * Tests for CFileStream and its helpers. FileOpenArgsFromFlags and StreamModeFromFlags turn one
 * FS_ flag word into CreateFile arguments and a C stream mode string. Open then works either on a
 * raw handle or, with FS_STREAM, on a C stream, and the tests compare both modes for reading,
 * writing, lines, seeking, length, locking and flushing. Sharing and inheritance are proven
 * against a second handle or a FileHolder child process. Close must always leave the object closed
 * and reusable. A closed object refuses every operation.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include "FileHolder.h"
#include "base/Handles.h"
#include "common/TestUtil.h"
#include "io/FileStream.h"

namespace {

using testutil::Exists;
using testutil::ReadFileBytes;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

// kCreate4129 creates or truncates for writing and denies other writers; kAppend33 opens an
// existing file for writing without creating or truncating it.
const unsigned int kCreate4129 = FS_CREATE | FS_WRITE | FS_SHARE_DENY_WRITE;
const unsigned int kAppend33 = FS_WRITE | FS_SHARE_DENY_WRITE;

// Each row gives the expected access, share mode, inheritance, disposition and extra flags, which
// are ORed onto FILE_ATTRIBUTE_NORMAL, plus the stream mode. With no share flag the share mode is
// 0, and FS_NO_INHERIT alone turns inheritance off. FS_CREATE alone gives CREATE_ALWAYS and a "w"
// mode, FS_CREATE with FS_NO_TRUNCATE gives OPEN_ALWAYS and an "a" mode, and FS_NO_TRUNCATE alone
// changes nothing. FS_BINARY turns the trailing "t" into "b".
TEST(FileStreamFlags, MapToCreateFileArguments) {
    struct Case {
        unsigned int flags;
        DWORD access;
        DWORD share;
        bool inherit;
        DWORD disposition;
        DWORD extraFlags;
        const char* mode;
    };
    // The exact access mask expected for FS_READWRITE; per the lock test below, it includes the
    // right to delete.
    const DWORD rw = 0xC01F01FF;
    const DWORD both = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const Case cases[] = {
        {0, GENERIC_READ, 0, true, OPEN_EXISTING, 0, "rt"},
        {0x40, GENERIC_READ, both, true, OPEN_EXISTING, 0, "rt"},
        {33, GENERIC_WRITE, FILE_SHARE_READ, true, OPEN_EXISTING, 0, "at"},
        {4129, GENERIC_WRITE, FILE_SHARE_READ, true, CREATE_ALWAYS, 0, "wt"},
        {FS_READWRITE | FS_SHARE_DENY_READ, rw, FILE_SHARE_WRITE, true, OPEN_EXISTING, 0, "r+t"},
        {3 | FS_SHARE_EXCLUSIVE, 0, 0, true, OPEN_EXISTING, 0, "at"},
        {0x50, GENERIC_READ, 0, true, OPEN_EXISTING, 0, "rt"},
        {0x70 | FS_NO_INHERIT, GENERIC_READ, 0, false, OPEN_EXISTING, 0, "rt"},
        {FS_NO_TRUNCATE, GENERIC_READ, 0, true, OPEN_EXISTING, 0, "rt"},
        {FS_CREATE | FS_NO_TRUNCATE, GENERIC_READ, 0, true, OPEN_ALWAYS, 0, "a+t"},
        {FS_CREATE | FS_NO_TRUNCATE | FS_WRITE | FS_BINARY, GENERIC_WRITE, 0, true, OPEN_ALWAYS, 0,
         "ab"},
        {FS_CREATE | FS_READWRITE | FS_BINARY, rw, 0, true, CREATE_ALWAYS, 0, "w+b"},
        {FS_NO_BUFFERING, GENERIC_READ, 0, true, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, "rt"},
        {FS_WRITE_THROUGH | FS_RANDOM_ACCESS, GENERIC_READ, 0, true, OPEN_EXISTING,
         FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS, "rt"},
        {FS_SEQUENTIAL_SCAN | FS_READWRITE | FS_BINARY, rw, 0, true, OPEN_EXISTING,
         FILE_FLAG_SEQUENTIAL_SCAN, "r+b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FileOpenArgs args = FileOpenArgsFromFlags(c.flags);
        EXPECT_EQ(c.access, args.access);
        EXPECT_EQ(c.share, args.shareMode);
        EXPECT_EQ(c.inherit, args.inherit);
        EXPECT_EQ(c.disposition, args.disposition);
        EXPECT_EQ(FILE_ATTRIBUTE_NORMAL | c.extraFlags, args.flagsAndAttributes);
        EXPECT_EQ(c.mode, StreamModeFromFlags(c.flags));
    }
}

// Share checks run in both directions. Flags 0 share nothing, so they clash with any open handle.
// FS_SHARE_DENY_READ fails because the other handle reads. Against a writer that shares only
// reading, FS_SHARE_DENY_WRITE fails, and so does FS_WRITE, because the writer does not share
// write access.
TEST(FileStreamOpen, SharingAgainstAnotherHandle) {
    const std::string path = ScratchDir("share") + "f.bin";
    ASSERT_TRUE(WriteFileBytes(path, "hello"));
    struct Case {
        DWORD otherAccess;
        DWORD otherShare;
        unsigned int flags;
        bool opens;
    };
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const Case cases[] = {
        {GENERIC_READ, all, 0, false},
        {GENERIC_READ, all, FS_SHARE_EXCLUSIVE, false},
        {GENERIC_READ, all, FS_SHARE_DENY_NONE, true},
        {GENERIC_READ, all, FS_SHARE_DENY_WRITE, true},
        {GENERIC_READ, all, FS_SHARE_DENY_READ, false},
        {GENERIC_READ, all, 0x50, false},
        {GENERIC_READ, all, FS_WRITE | FS_SHARE_DENY_NONE, true},
        {GENERIC_WRITE, FILE_SHARE_READ, FS_SHARE_DENY_NONE, true},
        {GENERIC_WRITE, FILE_SHARE_READ, FS_SHARE_DENY_WRITE, false},
        {GENERIC_WRITE, FILE_SHARE_READ, FS_WRITE | FS_SHARE_DENY_NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FileHandle other(CreateFileA(path.c_str(), c.otherAccess, c.otherShare, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(other.valid());
        CFileStream file;
        EXPECT_EQ(c.opens, file.Open(path, c.flags));
        other.reset();
        // Without the other handle every one of them opens.
        CFileStream alone;
        // Opening each row with no other handle shows that every failure came from that handle.
        // Both objects close in their destructors, so the next row starts clean.
        EXPECT_TRUE(alone.Open(path, c.flags));
    }
}

TEST(FileStreamOpen, AccessRights) {
    const std::string path = ScratchDir("access") + "f.bin";
    ASSERT_TRUE(WriteFileBytes(path, "hello"));
    char buffer[8] = {};
    {
        CFileStream file;
        ASSERT_TRUE(file.Open(path, FS_READ));
        // A read-only open refuses Write but reads all five bytes.
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_EQ(5, file.Read(buffer, sizeof(buffer)));
    }
    {
        CFileStream file;
        ASSERT_TRUE(file.Open(path, FS_WRITE));
        // A write-only open starts at offset 0, so "J" overwrites the "h".
        EXPECT_EQ(-1, file.Read(buffer, sizeof(buffer)));
        EXPECT_TRUE(file.Write("J", 1));
    }
    {
        CFileStream file;
        ASSERT_TRUE(file.Open(path, FS_READWRITE));
        // The read leaves the position at 5, so "!" is appended.
        EXPECT_EQ(5, file.Read(buffer, sizeof(buffer)));
        EXPECT_EQ("Jello", std::string(buffer, 5));
        EXPECT_TRUE(file.Write("!", 1));
    }
    EXPECT_EQ("Jello!", ReadFileBytes(path));
}

TEST(FileStreamOpen, DispositionAndMissingFolders) {
    const std::string root = ScratchDir("disposition");
    CFileStream file;
    // kAppend33 neither creates the file nor builds missing folders.
    EXPECT_FALSE(file.Open(root + "missing.log", kAppend33));
    EXPECT_FALSE(Exists(root + "missing.log"));
    EXPECT_FALSE(file.Open(root + "no\\such\\dir\\f.log", kAppend33));
    EXPECT_FALSE(Exists(root + "no"));

    const std::string deep = root + "a\\b\\c\\new.log";
    // kCreate4129 builds the missing a\b\c chain itself, and GetFilePath returns the path as
    // given.
    ASSERT_TRUE(file.Open(deep, kCreate4129));
    EXPECT_EQ(deep, file.GetFilePath());
    EXPECT_TRUE(file.Write("abc", 3));
    EXPECT_TRUE(file.Close(false));
    EXPECT_EQ("abc", ReadFileBytes(deep));

    // 33 opens the existing file at its start without truncating.
    ASSERT_TRUE(file.Open(deep, kAppend33));
    EXPECT_EQ(3u, file.GetLength());
    EXPECT_TRUE(file.SeekToEnd());
    EXPECT_TRUE(file.Write("d", 1));
    EXPECT_TRUE(file.Close(false));
    EXPECT_EQ("abcd", ReadFileBytes(deep));

    // CREATE | NO_TRUNCATE keeps the contents, CREATE alone truncates.
    ASSERT_TRUE(file.Open(deep, FS_CREATE | FS_NO_TRUNCATE | FS_WRITE));
    EXPECT_EQ(4u, file.GetLength());
    EXPECT_TRUE(file.Close(false));
    EXPECT_EQ("abcd", ReadFileBytes(deep));
    ASSERT_TRUE(file.Open(deep, kCreate4129));
    EXPECT_EQ(0u, file.GetLength());
    EXPECT_TRUE(file.Close(false));
    EXPECT_EQ("", ReadFileBytes(deep));
}

// Each flag set opens a stream that keeps "old" and writes after it, whatever the starting
// position.
TEST(FileStreamOpen, StreamAppendModesKeepContents) {
    const std::string path = ScratchDir("append") + "f.txt";
    const unsigned int flagsList[] = {
        FS_CREATE | FS_NO_TRUNCATE | FS_WRITE | FS_STREAM | FS_BINARY,
        FS_WRITE | FS_STREAM | FS_BINARY,
        FS_CREATE | FS_NO_TRUNCATE | FS_READWRITE | FS_STREAM | FS_BINARY,
    };
    for (unsigned int flags : flagsList) {
        SCOPED_TRACE(flags);
        ASSERT_TRUE(WriteFileBytes(path, "old"));
        CFileStream file;
        ASSERT_TRUE(file.Open(path, flags));
        EXPECT_TRUE(file.WriteString("new"));
        EXPECT_TRUE(file.Close(false));
        EXPECT_EQ("oldnew", ReadFileBytes(path));
    }
}

// Decides whether clearing the read-only attribute and retrying could help. ERROR_FILE_READ_ONLY
// qualifies whenever the attributes could be read. ERROR_ACCESS_DENIED qualifies only when the
// read-only bit is set on something that is not a directory. Unreadable attributes or any other
// error never qualify.
TEST(FileStreamOpen, ReadOnlyRepairDecision) {
    const DWORD ro = FILE_ATTRIBUTE_READONLY;
    const struct {
        DWORD error;
        DWORD attributes;
        bool repair;
    } cases[] = {
        {ERROR_FILE_READ_ONLY, ro, true},
        {ERROR_FILE_READ_ONLY, FILE_ATTRIBUTE_NORMAL, true},
        {ERROR_ACCESS_DENIED, ro, true},
        {ERROR_ACCESS_DENIED, ro | FILE_ATTRIBUTE_HIDDEN, true},
        // Denied for another reason: clearing nothing would help.
        {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_ARCHIVE, false},
        {ERROR_ACCESS_DENIED, ro | FILE_ATTRIBUTE_DIRECTORY, false},
        {ERROR_FILE_READ_ONLY, INVALID_FILE_ATTRIBUTES, false},
        {ERROR_SHARING_VIOLATION, ro, false},
        {ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.error << " " << c.attributes);
        EXPECT_EQ(c.repair, IsReadOnlyOpenFailure(c.error, c.attributes));
    }
}

TEST(FileStreamOpen, ReadOnlyFilesCanBeWritten) {
    const std::string root = ScratchDir("readonly");
    const struct {
        unsigned int flags;
        const char* after;  // contents after writing "new"
    } cases[] = {
        {kCreate4129, "new"},
        {kAppend33, "new"},
        {kAppend33 | FS_STREAM, "oldnew"},
    };
    // Opening for write succeeds despite the attribute. Handle mode writes at offset 0, so "new"
    // replaces "old" (kAppend33 overwrites the three bytes in place), while the stream variant
    // appends. The attribute is reset afterwards so the scratch files can be rewritten.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string path = root + "ro-" + std::to_string(c.flags) + ".txt";
        ASSERT_TRUE(WriteFileBytes(path, "old"));
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
        CFileStream file;
        ASSERT_TRUE(file.Open(path, c.flags));
        EXPECT_TRUE(file.Write("new", 3));
        EXPECT_TRUE(file.Close(false));
        EXPECT_EQ(c.after, ReadFileBytes(path));
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // Reading needs no repair: the attribute stays.
    const std::string path = root + "keep.txt";
    ASSERT_TRUE(WriteFileBytes(path, "old"));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    CFileStream file;
    ASSERT_TRUE(file.Open(path, FS_READ));
    EXPECT_NE(0u, GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    file.Close(false);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileStreamOpen, HandleIsInheritedUnlessAsked) {
    const std::string path = ScratchDir("inherit") + "f.bin";
    ASSERT_TRUE(WriteFileBytes(path, "x"));
    const struct {
        unsigned int flags;
        bool inherited;
    } cases[] = {
        {FS_SHARE_DENY_NONE, true},
        {FS_SHARE_DENY_NONE | FS_NO_INHERIT, false},
        {FS_SHARE_DENY_NONE | FS_STREAM, true},
    };
    // The child is started after the open and inherits handles, so it receives the file's handle
    // only if that handle is inheritable. After the parent's Close, an exclusive open (flags 0)
    // fails exactly when the child still holds a copy. Release lets the child exit, and then the
    // exclusive open succeeds. The FS_STREAM row shows that stream mode keeps the handle
    // inheritable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        CFileStream file;
        ASSERT_TRUE(file.Open(path, c.flags));
        FileHolder child;
        ASSERT_TRUE(child.Start("", true));
        ASSERT_TRUE(file.Close(false));
        // An inherited handle keeps the file open in the child.
        CFileStream exclusive;
        EXPECT_EQ(!c.inherited, exclusive.Open(path, 0));
        // Closed before Release so that the final Open is made on a closed object.
        exclusive.Close(false);
        child.Release();
        EXPECT_TRUE(exclusive.Open(path, 0));
    }
}

TEST(FileStreamOpen, SecondOpenFailsAndKeepsTheFirstFile) {
    const std::string root = ScratchDir("reopen");
    CFileStream file;
    ASSERT_TRUE(file.Open(root + "first.txt", kCreate4129));
    // Opening an object that is already open fails without touching the second path. The first
    // file stays open and keeps its path.
    EXPECT_FALSE(file.Open(root + "second.txt", kCreate4129));
    EXPECT_FALSE(Exists(root + "second.txt"));
    EXPECT_EQ(root + "first.txt", file.GetFilePath());
    EXPECT_TRUE(file.Write("1", 1));
    EXPECT_TRUE(file.Close(false));
    EXPECT_EQ("1", ReadFileBytes(root + "first.txt"));
}

TEST(FileStreamOpen, CachingFlagsOpenAndWork) {
    const std::string path = ScratchDir("caching") + "f.bin";
    CFileStream file;
    ASSERT_TRUE(file.Open(path, FS_CREATE | FS_READWRITE | FS_SHARE_DENY_NONE | FS_WRITE_THROUGH |
                                    FS_RANDOM_ACCESS | FS_SEQUENTIAL_SCAN));
    // After Flush, a separate read of the file sees the three bytes.
    EXPECT_TRUE(file.Write("abc", 3));
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ("abc", ReadFileBytes(path));
}

// The line cases for text and binary streams.
struct StreamTextCase {
    unsigned int flags;
    const char* written;  // bytes on disk after WriteString("a\nb\n")
    const char* onDisk;   // file read by ReadString
    std::vector<std::string> lines;
};

// A text stream turns "\n" into "\r\n" on write and "\r\n" back into "\n" on read. A binary stream
// keeps the bytes, so "x\r" comes back with its carriage return. An empty line reads as "" and
// true, and a last line without a line feed is still returned. At the end, ReadString returns
// false, clears the string, and keeps returning false.
TEST(FileStreamText, TextAndBinaryStreams) {
    const std::string root = ScratchDir("text");
    const StreamTextCase cases[] = {
        {FS_STREAM, "a\r\nb\r\n", "x\r\ny\n\nz", {"x", "y", "", "z"}},
        {FS_STREAM | FS_BINARY, "a\nb\n", "x\r\ny\n\nz", {"x\r", "y", "", "z"}},
    };
    for (const StreamTextCase& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string out = root + "out-" + std::to_string(c.flags) + ".txt";
        CFileStream writer;
        ASSERT_TRUE(writer.Open(out, c.flags | kCreate4129));
        EXPECT_TRUE(writer.WriteString("a\n"));
        EXPECT_TRUE(writer.WriteString(std::string("b\n")));
        EXPECT_TRUE(writer.Close(false));
        EXPECT_EQ(c.written, ReadFileBytes(out));

        const std::string in = root + "in-" + std::to_string(c.flags) + ".txt";
        ASSERT_TRUE(WriteFileBytes(in, c.onDisk));
        CFileStream reader;
        ASSERT_TRUE(reader.Open(in, c.flags));
        std::string line;
        for (const std::string& expected : c.lines) {
            EXPECT_TRUE(reader.ReadString(line));
            EXPECT_EQ(expected, line);
        }
        line = "stale";
        EXPECT_FALSE(reader.ReadString(line));
        EXPECT_EQ("", line);
        EXPECT_FALSE(reader.ReadString(line));
    }
}

TEST(FileStreamText, LongLinesComeBackWhole) {
    const std::string path = ScratchDir("long") + "lines.txt";
    // Around the 511-character chunk size, and far beyond it.
    const size_t lengths[] = {1, 510, 511, 512, 1022, 1023, 2000, 5000};
    std::string content;
    for (size_t n : lengths)
        content += std::string(n, static_cast<char>('a' + n % 26)) + "\n";
    content += std::string(2000, 'q');  // last line without a line feed
    ASSERT_TRUE(WriteFileBytes(path, content));

    CFileStream file;
    ASSERT_TRUE(file.Open(path, FS_STREAM | FS_BINARY));
    std::string line;
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(file.ReadString(line));
        EXPECT_EQ(std::string(n, static_cast<char>('a' + n % 26)), line);
    }
    // The unterminated 2000-character tail comes back whole before the end-of-file false.
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(std::string(2000, 'q'), line);
    EXPECT_FALSE(file.ReadString(line));
    EXPECT_TRUE(line.empty());
}

// Wide lines round-trip through a binary stream, including a non-ASCII character, a 1500-character
// line and a last line without a line feed.
TEST(FileStreamText, WideLinesRoundTrip) {
    const std::string path = ScratchDir("wide") + "w.bin";
    CFileStream writer;
    ASSERT_TRUE(writer.Open(path, kCreate4129 | FS_STREAM | FS_BINARY));
    const std::wstring longLine(1500, L'\x4E2D');
    EXPECT_TRUE(writer.WriteString(L"ab\x4E2D\n"));
    EXPECT_TRUE(writer.WriteString((longLine + L"\n").c_str()));
    EXPECT_TRUE(writer.WriteString(L"end"));
    // A null wide pointer is refused without ending the stream; the Close that follows still
    // succeeds.
    EXPECT_FALSE(writer.WriteString(static_cast<const wchar_t*>(nullptr)));
    EXPECT_TRUE(writer.Close(false));

    CFileStream reader;
    ASSERT_TRUE(reader.Open(path, FS_STREAM | FS_BINARY));
    std::wstring line;
    ASSERT_TRUE(reader.ReadString(line));
    EXPECT_EQ(L"ab\x4E2D", line);
    ASSERT_TRUE(reader.ReadString(line));
    EXPECT_EQ(longLine, line);
    ASSERT_TRUE(reader.ReadString(line));
    EXPECT_EQ(L"end", line);
    EXPECT_FALSE(reader.ReadString(line));
}

// Line reading and writing need FS_STREAM. In handle mode, all four calls fail, leave the strings
// as they were and leave the file as "line\n".
TEST(FileStreamText, LinesNeedStreamMode) {
    const std::string path = ScratchDir("nolines") + "f.txt";
    ASSERT_TRUE(WriteFileBytes(path, "line\n"));
    CFileStream file;
    ASSERT_TRUE(file.Open(path, FS_READWRITE));
    std::string line = "kept";
    std::wstring wline = L"kept";
    EXPECT_FALSE(file.ReadString(line));
    EXPECT_FALSE(file.ReadString(wline));
    EXPECT_FALSE(file.WriteString("x"));
    EXPECT_FALSE(file.WriteString(L"x"));
    EXPECT_EQ("kept", line);
    EXPECT_TRUE(file.Close(false));
    EXPECT_EQ("line\n", ReadFileBytes(path));
}

// Zero counts differ by mode: handle mode accepts a zero-byte Write and returns 0 from a zero-byte
// Read, while stream mode returns false and -1. Both modes then read two bytes, report end of file
// as 0, reject null buffers, and leave the file as "ab".
TEST(FileStreamIo, ZeroCountsAndEndOfFile) {
    const std::string path = ScratchDir("zero") + "f.bin";
    ASSERT_TRUE(WriteFileBytes(path, "ab"));
    char buffer[4];
    const struct {
        unsigned int flags;
        bool writeZero;
        int readZero;
    } cases[] = {
        {FS_READWRITE, true, 0},
        {FS_READWRITE | FS_STREAM | FS_BINARY, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        CFileStream file;
        ASSERT_TRUE(file.Open(path, c.flags));
        EXPECT_EQ(c.writeZero, file.Write("x", 0));
        EXPECT_EQ(c.readZero, file.Read(buffer, 0));
        EXPECT_EQ(2, file.Read(buffer, sizeof(buffer)));
        EXPECT_EQ(0, file.Read(buffer, sizeof(buffer)));
        EXPECT_EQ(-1, file.Read(nullptr, 4));
        EXPECT_FALSE(file.Write(nullptr, 4));
        EXPECT_TRUE(file.Close(false));
        EXPECT_EQ("ab", ReadFileBytes(path));
    }
}

TEST(FileStreamIo, PositionSeekAndLength) {
    const std::string path = ScratchDir("seek") + "f.bin";
    // Runs the same sequence in handle mode and in binary stream mode.
    for (unsigned int mode : {0u, unsigned(FS_STREAM | FS_BINARY)}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
        CFileStream file;
        ASSERT_TRUE(file.Open(path, FS_READWRITE | mode));
        EXPECT_EQ(10u, file.GetLength());
        EXPECT_EQ(0, file.GetPosition());
        // Seek takes the offset's low DWORD, its signed high part and an origin of 0 (start), 1
        // (current) or 2 (end). For example, -3 from the end passes low 0xFFFFFFFD and high -1, so
        // 10 - 3 = 7.
        EXPECT_TRUE(file.Seek(4, 0, 0));
        EXPECT_EQ(4, file.GetPosition());
        EXPECT_TRUE(file.Seek(2, 0, 1));
        EXPECT_EQ(6, file.GetPosition());
        EXPECT_TRUE(file.Seek(static_cast<DWORD>(-3), -1, 2));
        EXPECT_EQ(7, file.GetPosition());
        // Measuring leaves the position alone.
        EXPECT_EQ(10u, file.GetLength());
        EXPECT_EQ(7, file.GetPosition());
        char c = 0;
        // The read advances the position from 7 to 8, the value the refused seeks must keep.
        EXPECT_EQ(1, file.Read(&c, 1));
        EXPECT_EQ('7', c);
        // Before the start, or an unknown origin: refused, position kept.
        EXPECT_FALSE(file.Seek(static_cast<DWORD>(-20), -1, 1));
        EXPECT_FALSE(file.Seek(0, 0, 7));
        EXPECT_EQ(8, file.GetPosition());
        EXPECT_TRUE(file.SeekToBegin());
        EXPECT_EQ(0, file.GetPosition());
        EXPECT_TRUE(file.SeekToEnd());
        EXPECT_EQ(10, file.GetPosition());

        EXPECT_TRUE(file.SetLength(4, 0));
        EXPECT_EQ(4u, file.GetLength());
        // The "X" lands at offset 4, not at the old end of 10, so after SetLength the position
        // sits at the new length.
        EXPECT_TRUE(file.Write("X", 1));
        EXPECT_TRUE(file.Close(false));
        EXPECT_EQ("0123X", ReadFileBytes(path));
    }
}

TEST(FileStreamIo, PositionsBeyond31Bits) {
    const std::string path = ScratchDir("big") + "sparse.bin";
    // big is 2^32 + 5: it splits into low part 5 and high part 1.
    const uint64_t big = (1ull << 32) + 5;
    {
        // Handle mode takes 64-bit offsets; the file grows on disk without
        // data (sparse on the host).
        CFileStream file;
        ASSERT_TRUE(file.Open(path, kCreate4129));
        EXPECT_TRUE(file.Write("head", 4));
        EXPECT_TRUE(file.SetLength(static_cast<DWORD>(big), static_cast<LONG>(big >> 32)));
        EXPECT_EQ(big, file.GetLength());
        // Low 0 and high 1 from the start gives 2^32.
        EXPECT_TRUE(file.Seek(0, 1, 0));
        EXPECT_EQ(int64_t(1) << 32, file.GetPosition());
    }
    EXPECT_EQ(big, GetFileLength(path));
    {
        // Stream mode refuses an offset outside signed 32 bits and stays put,
        // while lengths and positions past it are still reported.
        CFileStream file;
        ASSERT_TRUE(file.Open(path, FS_READWRITE | FS_STREAM | FS_BINARY));
        EXPECT_EQ(big, file.GetLength());
        EXPECT_TRUE(file.Seek(2, 0, 0));
        // 0x80000000 is 2^31, one past the largest signed 32-bit value; the high part 1 in the
        // next seek asks for 2^32.
        EXPECT_FALSE(file.Seek(0x80000000u, 0, 0));
        EXPECT_EQ(2, file.GetPosition());
        EXPECT_FALSE(file.Seek(0, 1, 0));
        EXPECT_EQ(2, file.GetPosition());
        EXPECT_TRUE(file.Seek(0x7FFFFFFFu, 0, 0));
        EXPECT_EQ(int64_t(0x7FFFFFFF), file.GetPosition());
        EXPECT_TRUE(file.SeekToEnd());
        EXPECT_EQ(static_cast<int64_t>(big), file.GetPosition());
        // A relative seek of -1 still works at a position past 32 bits, so only the offset passed
        // in is limited, not where the position sits.
        EXPECT_TRUE(file.Seek(static_cast<DWORD>(-1), -1, 1));
        EXPECT_EQ(static_cast<int64_t>(big) - 1, file.GetPosition());
        char head[4];
        EXPECT_TRUE(file.SeekToBegin());
        EXPECT_EQ(4, file.Read(head, 4));
        EXPECT_EQ("head", std::string(head, 4));
        // A length the stream cannot seek to is refused, not cut elsewhere.
        EXPECT_FALSE(file.SetLength(static_cast<DWORD>(big + 1), static_cast<LONG>(big >> 32)));
        EXPECT_EQ(big, file.GetLength());
        EXPECT_TRUE(file.SetLength(4, 0));
    }
    EXPECT_EQ(4u, GetFileLength(path));
}

TEST(FileStreamIo, LockRangeInHandleModeOnly) {
    const std::string path = ScratchDir("lock") + "f.bin";
    ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
    CFileStream file;
    ASSERT_TRUE(file.Open(path, FS_READWRITE | FS_SHARE_DENY_NONE));
    // Locks four bytes starting at offset 2, so bytes 2 to 5 are held.
    ASSERT_TRUE(file.LockRange(2, 0, 4, 0));
    // FS_READWRITE includes the right to delete, so others must share it.
    FileHandle other(CreateFileA(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other.valid());
    // Another handle cannot lock an overlapping range while it is held.
    EXPECT_FALSE(LockFile(other.get(), 5, 0, 2, 0));
    EXPECT_TRUE(LockFile(other.get(), 6, 0, 2, 0));
    EXPECT_TRUE(UnlockFile(other.get(), 6, 0, 2, 0));
    EXPECT_TRUE(file.UnlockRange(2, 0, 4, 0));
    // A second unlock fails because nothing is locked any longer.
    EXPECT_FALSE(file.UnlockRange(2, 0, 4, 0));
    EXPECT_TRUE(LockFile(other.get(), 5, 0, 2, 0));
    // Now the other handle holds bytes 5 to 6, so locking 0 to 5 overlaps it at byte 5.
    EXPECT_FALSE(file.LockRange(0, 0, 6, 0));
    EXPECT_TRUE(UnlockFile(other.get(), 5, 0, 2, 0));
    file.Close(false);

    ASSERT_TRUE(file.Open(path, FS_READWRITE | FS_SHARE_DENY_NONE | FS_STREAM));
    // Stream mode refuses both locking and unlocking.
    EXPECT_FALSE(file.LockRange(2, 0, 4, 0));
    EXPECT_FALSE(file.UnlockRange(2, 0, 4, 0));
}

TEST(FileStreamIo, FlushMakesStreamWritesVisible) {
    const std::string path = ScratchDir("flush") + "f.txt";
    CFileStream file;
    ASSERT_TRUE(file.Open(path, kCreate4129 | FS_STREAM | FS_BINARY));
    // A stream write stays in the stream's buffer, so a separate read sees an empty file until
    // Flush.
    EXPECT_TRUE(file.WriteString("buffered"));
    EXPECT_EQ("", ReadFileBytes(path));
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ("buffered", ReadFileBytes(path));
    file.Close(false);

    ASSERT_TRUE(file.Open(path, FS_READWRITE));
    // Flush also succeeds in handle mode.
    EXPECT_TRUE(file.Flush());
}

// A default-constructed object: Close returns true for either argument, reads return -1,
// everything else fails or reports 0, and the strings are left untouched.
TEST(FileStreamClose, ClosedObjectTouchesNothing) {
    CFileStream file;
    char buffer[4] = {};
    std::string line = "kept";
    std::wstring wline = L"kept";
    EXPECT_TRUE(file.Close(false));
    EXPECT_TRUE(file.Close(true));
    EXPECT_EQ("", file.GetFilePath());
    EXPECT_EQ(-1, file.Read(buffer, sizeof(buffer)));
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Write("x", 0));
    EXPECT_FALSE(file.WriteString("x"));
    EXPECT_FALSE(file.WriteString(std::string("x")));
    EXPECT_FALSE(file.WriteString(L"x"));
    EXPECT_FALSE(file.ReadString(line));
    EXPECT_FALSE(file.ReadString(wline));
    EXPECT_EQ("kept", line);
    EXPECT_EQ(0, file.GetPosition());
    EXPECT_FALSE(file.Seek(0, 0, 0));
    EXPECT_FALSE(file.SeekToEnd());
    EXPECT_FALSE(file.SeekToBegin());
    EXPECT_EQ(0u, file.GetLength());
    EXPECT_FALSE(file.SetLength(0, 0));
    EXPECT_FALSE(file.LockRange(0, 0, 1, 0));
    EXPECT_FALSE(file.UnlockRange(0, 0, 1, 0));
    EXPECT_FALSE(file.Flush());
}

TEST(FileStreamClose, CloseReleasesEverythingOnce) {
    const std::string path = ScratchDir("close") + "f.txt";
    // Covers handle mode, text stream and binary stream.
    for (unsigned int mode : {0u, unsigned(FS_STREAM), unsigned(FS_STREAM | FS_BINARY)}) {
        SCOPED_TRACE(mode);
        {
            CFileStream file;
            ASSERT_TRUE(file.Open(path, kCreate4129 | mode));
            EXPECT_TRUE(file.Close(false));
            EXPECT_EQ("", file.GetFilePath());
            EXPECT_TRUE(file.Close(false));
            // The same object opens again.
            ASSERT_TRUE(file.Open(path, FS_READ | mode));
            // The destructor closes it.
        }
        CFileStream exclusive;
        // An exclusive open succeeds only if the destructor really closed the reopened file.
        EXPECT_TRUE(exclusive.Open(path, 0));
    }
}

// The descriptor that the run-time hands out next.
int NextCrtFd() {
    int fd = _open("NUL", _O_RDONLY);
    if (fd >= 0)
        _close(fd);
    return fd;
}

TEST(FileStreamClose, FailedStreamCloseStillEndsClosed) {
    const std::string path = ScratchDir("close-fail") + "f.txt";
    ASSERT_TRUE(WriteFileBytes(path, "12345"));
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        CFileStream file;
        int fd = NextCrtFd();
        ASSERT_GE(fd, 0);
        // The stream takes the descriptor that NextCrtFd found free, and the five-byte size check
        // confirms that fd now refers to this file.
        ASSERT_TRUE(file.Open(path, FS_READ | FS_STREAM));
        HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        ASSERT_EQ(5u, GetFileSize(handle, nullptr));
        // The stream cannot close its handle now, so fclose reports failure;
        // the stream itself is freed all the same.
        ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                         HANDLE_FLAG_PROTECT_FROM_CLOSE));
        // With force false the failed close is reported as false; with force true it counts as
        // success. Either way the object ends closed, as the empty path, the -1 read and the
        // further Close show.
        EXPECT_EQ(force, file.Close(force));
        EXPECT_EQ("", file.GetFilePath());
        char c = 0;
        EXPECT_EQ(-1, file.Read(&c, 1));
        EXPECT_TRUE(file.Close(false));

        // The protected handle survived the stream's close, so it is unprotected and closed here.
        // Otherwise the exclusive open below would fail.
        SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
        EXPECT_TRUE(CloseHandle(handle));
        // Nothing else holds the file; the object opens again.
        ASSERT_TRUE(file.Open(path, 0));
        EXPECT_TRUE(file.Close(false));
    }
}

// Missing, empty and empty-path files all give 0, so 0 alone does not tell them apart.
TEST(GetFileLength, MissingEmptyAndSharedFiles) {
    const std::string root = ScratchDir("length");
    ASSERT_TRUE(WriteFileBytes(root + "empty", ""));
    ASSERT_TRUE(WriteFileBytes(root + "five", "12345"));
    EXPECT_EQ(0u, GetFileLength(root + "missing"));
    EXPECT_EQ(0u, GetFileLength(root + "empty"));
    EXPECT_EQ(5u, GetFileLength(root + "five"));
    EXPECT_EQ(0u, GetFileLength(""));
    // Read with full sharing: a writer that lets others read does not stop it.
    CFileStream writer;
    // The file is measured with full sharing, so a writer that denies nothing does not stop it; an
    // exclusive writer does, and the result is then 0.
    ASSERT_TRUE(writer.Open(root + "five", FS_WRITE | FS_SHARE_DENY_NONE));
    EXPECT_EQ(5u, GetFileLength(root + "five"));
    writer.Close(false);
    ASSERT_TRUE(writer.Open(root + "five", FS_WRITE | FS_SHARE_EXCLUSIVE));
    EXPECT_EQ(0u, GetFileLength(root + "five"));
}

}  // namespace
