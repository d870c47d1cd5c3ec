/*
 * Tests for the directory and search helpers: CreateDirectories building folder chains from a
 * start index, FindFiles, FindFilesInDir and FindSubDirs walking a fixed scratch tree, and
 * ForceDeleteFile removing protected or busy files. Each test works in a scratch folder from
 * ScratchDir whose path ends in a backslash, so names are appended straight onto it. Search
 * results go through Relative, which strips that root and sorts. Only the checks that care about
 * order read the raw lists. The search fixture rebuilds its tree in SetUp before every test, so a
 * test does not depend on what an earlier one left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/Handles.h"
#include "base/WinText.h"
#include "common/TestUtil.h"
#include "fs/FileOps.h"

namespace {

using testutil::Exists;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

// Passes the path to the wide-character API through Wide. A missing path yields
// INVALID_FILE_ATTRIBUTES and so false, and a plain file fails the directory-bit test.
bool IsDir(const std::string& path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Paths relative to root, sorted, so a result can be compared as a set.
StringList Relative(const StringList& list, const std::string& root) {
    StringList out;
    for (const std::string& path : list) {
        EXPECT_EQ(root, path.substr(0, root.size())) << path;
        out.push_back(path.substr(root.size()));
    }
    // Sorting removes any dependence on the order in which the search returned entries.
    std::sort(out.begin(), out.end());
    return out;
}

// The cases share one root and run in order, so the second "a\b\c" meets the chain the first made
// and must still succeed. startAtRoot passes root.size(), so only levels below root are created; 0
// lets the whole path be considered. The "d\e\f\" case checks that a trailing backslash still
// yields the folder "f". The multibyte names are run in both start modes.
TEST(CreateDirectories, CreatesChainsFromStartIndex) {
    const std::string root = ScratchDir("mkdirs");
    struct Case {
        const char* path;  // below root
        bool startAtRoot;  // start index = length of root, else 0
        bool expected;
        const char* mustExist;  // below root
    };
    const Case cases[] = {
        {"a\\b\\c", false, true, "a\\b\\c"},
        {"a\\b\\c", false, true, "a\\b\\c"},  // exists already
        {"d\\e\\f\\", false, true, "d\\e\\f"},
        {"g\\h\\i", true, true, "g\\h\\i"},
        {"j\\k\\", true, true, "j\\k"},
        // U+8AA0 (GBK D5 5C) and a Korean syllable GBK lacks, in UTF-8.
        {u8"\u8AA0\uAC8C" "l\\m", true, true, u8"\u8AA0\uAC8C" "l\\m"},
        {u8"\u8AA0\uAC8C" "n\\o", false, true, u8"\u8AA0\uAC8C" "n\\o"},
    };
    // mustExist is checked even for a case whose chain already existed, so success must leave a
    // real folder, not just a nonzero return.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = root + c.path;
        EXPECT_EQ(c.expected, CreateDirectories(path, c.startAtRoot ? root.size() : 0) != 0);
        EXPECT_TRUE(IsDir(root + c.mustExist));
    }

    // Levels before the start index are not created.
    const std::string missing = root + "missing\\";
    // The start index sits just past "missing\", so that level is never created, "p" has no parent
    // to be made in, and the call returns 0.
    EXPECT_EQ(0, CreateDirectories(missing + "p\\q", missing.size()));
    EXPECT_FALSE(Exists(missing));

    // A start index past the end creates nothing and has nothing to fail on.
    EXPECT_NE(0, CreateDirectories(root + "r\\s", 1000));

    // No stray level was made at a trail byte.
    StringList top;
    int stop = 0;
    // Non-descending listing of root's direct subfolders. The expected six names also show that
    // neither "missing" nor "r" was created by the two calls above.
    FindSubDirs(root, "*", false, top, &stop);
    EXPECT_EQ((StringList{"a", "d", "g", "j", u8"\u8AA0\uAC8C" "l", u8"\u8AA0\uAC8C" "n"}),
              Relative(top, root));
}

// A regular file named "taken" blocks creation whether it is the leaf or a middle level, and with
// either start index. Its contents stay "x", so it was never replaced. An empty path fails as
// well.
TEST(CreateDirectories, FileOfTheSameNameIsNotAFolder) {
    const std::string root = ScratchDir("mkdirs-file");
    ASSERT_TRUE(WriteFileBytes(root + "taken", "x"));
    EXPECT_EQ(0, CreateDirectories(root + "taken", 0));
    EXPECT_EQ(0, CreateDirectories(root + "taken\\sub", 0));
    EXPECT_EQ(0, CreateDirectories(root + "taken\\sub", root.size()));
    EXPECT_EQ("x", testutil::ReadFileBytes(root + "taken"));
    EXPECT_EQ(0, CreateDirectories("", 0));
}

// In the scratch folder:
//   a.txt  b.log  other.log  launcher 2026-01-01.log  launcher 2026-01-02.log
//   data\      a.txt  x.log
//   data\deep\ d.txt
//   sub.txt\   e.txt          (a folder whose name matches *.txt)
class FindFilesTest : public ::testing::Test {
protected:
    // Folders are made before files are written into them, and each file's contents are its own
    // relative name. A failed ASSERT here stops the test before its body runs.
    void SetUp() override {
        root_ = ScratchDir("find");
        const char* files[] = {
            "a.txt", "b.log", "other.log", "launcher 2026-01-01.log", "launcher 2026-01-02.log",
            "data\\a.txt", "data\\x.log", "data\\deep\\d.txt", "sub.txt\\e.txt",
        };
        ASSERT_NE(0, CreateDirectories(root_ + "data\\deep", 0));
        ASSERT_NE(0, CreateDirectories(root_ + "sub.txt", 0));
        for (const char* f : files)
            ASSERT_TRUE(WriteFileBytes(root_ + f, f));
    }
    // Ends in a backslash, so root_ + "data\\deep" is a full path.
    std::string root_;
};

// Patterns are split at '|'. Empty segments add nothing, so "" and "|||" find nothing, yet the
// call still returns nonzero. Without descent, "*.txt" skips the folder sub.txt even though its
// name matches, and "*" lists only the five top-level files. With descent, "d.txt" is found two
// levels down.
TEST_F(FindFilesTest, PatternsAndDescending) {
    struct Case {
        const char* patterns;
        bool descend;
        StringList expected;
    };
    const Case cases[] = {
        {"*.txt", false, {"a.txt"}},
        {"launcher *.log", false, {"launcher 2026-01-01.log", "launcher 2026-01-02.log"}},
        {"|*.log||a.txt|", false,
         {"a.txt", "b.log", "launcher 2026-01-01.log", "launcher 2026-01-02.log", "other.log"}},
        {"*.txt", true, {"a.txt", "data\\a.txt", "data\\deep\\d.txt", "sub.txt\\e.txt"}},
        {"d.txt", true, {"data\\deep\\d.txt"}},
        {"*.*", true,
         {"a.txt", "b.log", "data\\a.txt", "data\\deep\\d.txt", "data\\x.log",
          "launcher 2026-01-01.log", "launcher 2026-01-02.log", "other.log", "sub.txt\\e.txt"}},
        {"*", false,
         {"a.txt", "b.log", "launcher 2026-01-01.log", "launcher 2026-01-02.log", "other.log"}},
        {"nothing*.bin", true, {}},
        {"", true, {}},
        {"|||", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.patterns) + (c.descend ? " descending" : ""));
        StringList list;
        EXPECT_NE(0, FindFiles(root_, c.patterns, c.descend, list));
        EXPECT_EQ(c.expected, Relative(list, root_));
    }
}

TEST_F(FindFilesTest, PatternOrderAndFolderForms) {
    // One pattern's results come before the next one's.
    StringList list;
    // The three .log files come first, so a.txt, the only top-level .txt, ends the five.
    EXPECT_NE(0, FindFiles(root_, "*.log|*.txt", false, list));
    ASSERT_EQ(5u, list.size());
    EXPECT_EQ(root_ + "a.txt", list.back());

    // A folder without its backslash is brought into directory form.
    std::string noSlash = root_.substr(0, root_.size() - 1);
    list.clear();
    EXPECT_NE(0, FindFiles(noSlash, "a.txt", false, list));
    EXPECT_EQ(StringList{root_ + "a.txt"}, list);

    // A missing folder adds nothing and is no stop.
    list.clear();
    // Unlike FindFilesInDir and FindSubDirs, FindFiles treats a missing folder as success with no
    // results.
    EXPECT_NE(0, FindFiles(root_ + "missing", "*.*", true, list));
    EXPECT_TRUE(list.empty());
}

// FindFiles appends rather than clearing. The same call made twice gives two copies, and "kept"
// stays first.
TEST_F(FindFilesTest, ResultsAreAppended) {
    StringList list = {"kept"};
    EXPECT_NE(0, FindFiles(root_, "other.log", false, list));
    EXPECT_NE(0, FindFiles(root_, "other.log", false, list));
    EXPECT_EQ((StringList{"kept", root_ + "other.log", root_ + "other.log"}), list);
}

// With descent, FindFilesInDir enters only folders whose names match the pattern. sub.txt is
// searched and data is not, so data\a.txt is absent.
TEST_F(FindFilesTest, FilesInDirDescendsOnlyIntoMatchingFolders) {
    StringList list;
    int stop = 0;
    EXPECT_NE(0, FindFilesInDir(root_, "*.txt", true, list, &stop));
    EXPECT_EQ((StringList{"a.txt", "sub.txt\\e.txt"}), Relative(list, root_));

    list.clear();
    // Each of three failures returns 0: a missing folder, an empty pattern, and a stop flag
    // already set to 1 before the call. None of them adds anything to the list.
    EXPECT_EQ(0, FindFilesInDir(root_ + "missing", "*.txt", true, list, &stop));
    EXPECT_EQ(0, FindFilesInDir(root_, "", true, list, &stop));
    stop = 1;
    EXPECT_EQ(0, FindFilesInDir(root_, "*.*", true, list, &stop));
    EXPECT_TRUE(list.empty());
}

TEST_F(FindFilesTest, SubDirsListEachFolderBeforeItsChildren) {
    StringList list;
    int stop = 0;
    EXPECT_NE(0, FindSubDirs(root_, "*.*", true, list, &stop));
    EXPECT_EQ((StringList{"data", "data\\deep", "sub.txt"}), Relative(list, root_));
    // Gives an entry's index, or list.size() if the entry is absent, so a missing name cannot pass
    // the ordering check by accident.
    auto at = [&](const std::string& name) {
        return std::find(list.begin(), list.end(), root_ + name) - list.begin();
    };
    EXPECT_LT(at("data"), at("data\\deep"));

    list.clear();
    EXPECT_NE(0, FindSubDirs(root_, "*.*", false, list, &stop));
    EXPECT_EQ((StringList{"data", "sub.txt"}), Relative(list, root_));

    list.clear();
    // A missing folder fails here, unlike in FindFiles, and a preset stop flag fails before
    // anything is listed.
    EXPECT_EQ(0, FindSubDirs(root_ + "missing", "*.*", true, list, &stop));
    stop = 1;
    EXPECT_EQ(0, FindSubDirs(root_, "*.*", true, list, &stop));
    EXPECT_TRUE(list.empty());
}

// Records what it was asked, rejects folders and files by name and can stop
// the search at a given file.
class RecordingFilter : public FileFindFilter {
public:
    // rejectDir and stopAtFile are compared with the text after the last backslash.
    std::string rejectDir;   // last path component
    std::string stopAtFile;  // last path component
    std::vector<int> userValues;

    // Every call records userValue. If path has no backslash, rfind gives npos, and adding 1 wraps
    // to 0, so the whole path is used as the name. A folder is entered unless its name is
    // rejectDir. A file named stopAtFile sets *stop and is itself rejected; every other file is
    // accepted.
    int AcceptEntry(int kind, const std::string& path, int* stop, int userValue) override {
        userValues.push_back(userValue);
        std::string name = path.substr(path.rfind('\\') + 1);
        if (kind == FF_SUBDIR)
            return name != rejectDir;
        if (name == stopAtFile) {
            *stop = 1;
            return 0;
        }
        return 1;
    }
    // Folder test used by FindSubDirs. It rejects by name and never requests a stop.
    int AcceptFolder(const std::string& path, int*, int userValue) override {
        userValues.push_back(userValue);
        return path.substr(path.rfind('\\') + 1) != rejectDir;
    }
};

// Rejecting "deep" drops data\deep\d.txt while data's other files stay. The value 77 passed to
// FindFiles must reach every callback, and the ASSERT that userValues is not empty makes sure the
// loop checked something.
TEST_F(FindFilesTest, FilterRejectsAndStops) {
    RecordingFilter filter;
    filter.rejectDir = "deep";
    StringList list;
    EXPECT_NE(0, FindFiles(root_, "*.*", true, list, &filter, 77));
    EXPECT_EQ((StringList{"a.txt", "b.log", "data\\a.txt", "data\\x.log",
                          "launcher 2026-01-01.log", "launcher 2026-01-02.log", "other.log",
                          "sub.txt\\e.txt"}),
              Relative(list, root_));
    ASSERT_FALSE(filter.userValues.empty());
    for (int v : filter.userValues)
        EXPECT_EQ(77, v);

    // FindSubDirs uses the folder test.
    list.clear();
    int stop = 0;
    // With the filter, data\deep is no longer listed, though it would be without it.
    EXPECT_NE(0, FindSubDirs(root_, "*.*", true, list, &stop, &filter, 5));
    EXPECT_EQ((StringList{"data", "sub.txt"}), Relative(list, root_));

    // A stop requested by the filter ends the whole search with 0.
    RecordingFilter stopper;
    stopper.stopAtFile = "a.txt";
    list.clear();
    // The stop comes inside the first pattern, and the list stays empty: a.txt was rejected and
    // the "*.log" pattern added nothing either.
    EXPECT_EQ(0, FindFiles(root_, "a.txt|*.log", false, list, &stopper));
    EXPECT_TRUE(list.empty());
}

// Rows with attributes 0 never create the file. A missing file in an existing folder counts as
// success, but a missing folder fails. Read-only, hidden and system files are all deleted.
TEST(ForceDeleteFile, RemovesProtectedFilesAndReportsMissingFolders) {
    const std::string root = ScratchDir("delete");
    struct Case {
        const char* name;
        DWORD attributes;  // 0: do not create the file
        bool expected;
    };
    const Case cases[] = {
        {"plain.txt", FILE_ATTRIBUTE_NORMAL, true},
        {"readonly.txt", FILE_ATTRIBUTE_READONLY, true},
        {"all.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true},
        {"missing.txt", 0, true},
        {"no-such-folder\\missing.txt", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + c.name;
        if (c.attributes) {
            ASSERT_TRUE(WriteFileBytes(path, "data"));
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
        }
        EXPECT_EQ(c.expected, ForceDeleteFile(path) != 0);
        EXPECT_FALSE(Exists(path));
    }
    EXPECT_EQ(0, ForceDeleteFile(root + "no-such-folder\\x.txt"));
    // The failure leaves its reason in GetLastError for the caller.
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_EQ(0, ForceDeleteFile(""));
}

// holder shares read and write but not delete, so a plain delete fails while it stays open.
TEST(ForceDeleteFile, FileInUseNeedsTheRebootOption) {
    const std::string path = ScratchDir("delete-busy") + "busy.txt";
    ASSERT_TRUE(WriteFileBytes(path, "data"));
    FileHandle holder(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
    EXPECT_EQ(0, ForceDeleteFile(path, false));
    EXPECT_TRUE(Exists(path));
    // Scheduled for the next start: success, the file is still there.
    EXPECT_NE(0, ForceDeleteFile(path, true));
    EXPECT_TRUE(Exists(path));
    holder.reset();
    // Once the holder is closed, the call with its default option removes the file.
    EXPECT_NE(0, ForceDeleteFile(path));
    EXPECT_FALSE(Exists(path));
}

}  // namespace
