/*
 * Tests the logger by running a separate logging child program and comparing what it left in its
 * standard output, in the system debug-string buffer and in a queue file named on its command
 * line. RunLogChild copies the child into a scratch folder, can start a DebugOutputReader that
 * keeps only the child's strings, runs the child, and then splits each sink into lines. Parse
 * checks each line's time, level and thread-id prefix. The LogLevels suite runs the child once and
 * shares that capture across its tests, while each concurrency test runs children of its own. Some
 * of those children have a standard output nobody reads, so those tests read the log files the
 * child left instead.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "common/TestUtil.h"
#include "fs/FileOps.h"
#include "log/Log.h"
#include "unit/ThrCapture.h"

namespace {

// Collects the debugger output of one process through the system's
// debug-string buffer, as a debug monitor does.
class DebugOutputReader {
public:
    // Creates or opens the two named events and the 4096-byte mapping of the debug-string
    // protocol; if any of them fails the loop thread is never started, so ok() reports false.
    DebugOutputReader()
        : bufferReady_(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY")),
          dataReady_(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY")),
          mapping_(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                      "DBWIN_BUFFER")) {
        if (!bufferReady_ || !dataReady_ || !mapping_)
            return;
        // The loop thread is started only when the view exists, so Loop never reads through a null
        // view.
        view_ = static_cast<const char*>(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
        if (view_)
            thread_.reset(CreateThread(nullptr, 0, &DebugOutputReader::Loop, this, 0, nullptr));
    }
    // Setting stop_ ends Loop within one 50 ms wait; the view is unmapped only after the thread
    // has ended, so Loop never reads an unmapped view.
    ~DebugOutputReader() {
        stop_ = true;
        if (thread_)
            WaitForSingleObject(thread_.get(), INFINITE);
        if (view_)
            UnmapViewOfFile(view_);
    }
    // True only when the loop thread started, which needs both events, the mapping and the view.
    bool ok() const { return thread_.valid(); }
    // Atomic because Loop reads it on its own thread; only strings whose leading process id equals
    // this value are kept.
    void Watch(DWORD processId) { processId_ = processId; }
    // Returns a copy taken under the lock, so the caller can use it while Loop goes on appending.
    std::vector<std::string> Strings() {
        Lock lock(lock_);
        return strings_;
    }

private:
    // Each round marks the buffer free and then waits at most 50 ms for a writer, so the loop can
    // notice stop_ instead of blocking forever.
    static DWORD WINAPI Loop(void* param) {
        auto* self = static_cast<DebugOutputReader*>(param);
        while (!self->stop_) {
            SetEvent(self->bufferReady_.get());
            if (WaitForSingleObject(self->dataReady_.get(), 50) != WAIT_OBJECT_0)
                continue;
            // The buffer holds the writing process's id as a DWORD, followed by the string.
            DWORD pid = *reinterpret_cast<const DWORD*>(self->view_);
            // strnlen limits the text to the 4092 bytes after the id, so a string without a
            // terminator cannot be read past the mapping.
            std::string text(self->view_ + sizeof(DWORD), strnlen(self->view_ + sizeof(DWORD), 4096 - sizeof(DWORD)));
            if (pid == self->processId_) {
                Lock lock(self->lock_);
                self->strings_.push_back(text);
            }
        }
        return 0;
    }

    Handle bufferReady_;
    Handle dataReady_;
    Handle mapping_;
    const char* view_ = nullptr;
    Handle thread_;
    std::atomic<bool> stop_{false};
    std::atomic<DWORD> processId_{0};
    CritSec lock_;
    std::vector<std::string> strings_;
};

// When ok is false, every other field keeps its default.
struct ParsedLine {
    bool ok = false;
    int hour = 0, minute = 0, second = 0, milli = 0;
    std::string level;
    unsigned long threadId = 0;
    std::string text;
};

ParsedLine Parse(const std::string& line) {
    // The whole line must match, CRLF included; the level may be empty and the text holds no CR or
    // LF. For example, "[09:05:01.250] [Info] [1234] level=0\r\n" gives hour 9, milli 250, level
    // "Info", thread 1234 and text "level=0".
    static const std::regex pattern(
        R"(^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] \[([A-Za-z]*)\] \[(\d+)\] ([^\r\n]*)\r\n$)");
    ParsedLine parsed;
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return parsed;
    parsed.ok = true;
    parsed.hour = std::stoi(m[1]);
    parsed.minute = std::stoi(m[2]);
    parsed.second = std::stoi(m[3]);
    parsed.milli = std::stoi(m[4]);
    parsed.level = m[5];
    parsed.threadId = std::stoul(m[6]);
    parsed.text = m[7];
    return parsed;
}

// What one run of the logging child left in its three sinks.
struct LogCapture {
    thrtest::ChildRun run;
    std::vector<std::string> stdoutLines;
    std::vector<std::string> debugLines;
    std::vector<std::string> queuedLines;
    // Thread id from a first queue-file line of the form "writer=<id>"; it stays 0 when that line
    // is absent.
    unsigned long writerId = 0;
};

// Runs the child with args and collects its stdout lines, its queue-file lines and, when
// readDebugger is set, the debug strings it sent.
LogCapture RunLogChild(const std::string& args, bool readDebugger) {
    LogCapture capture;
    std::string dir = testutil::ScratchDir("log");
    std::string queueFile = dir + "queue.txt";
    // A copy of its own, so its Log folder holds this run's lines only.
    EXPECT_TRUE(testutil::CopyProgram("thr_log_child.exe", dir + "thr_log_child.exe"));
    std::string command = "\"" + dir + "thr_log_child.exe\" " + args;
    // Every caller's args contain the word QUEUE, which is replaced here by the quoted path of the
    // queue file.
    command.replace(command.find("QUEUE"), 5, "\"" + queueFile + "\"");
    // The debug-string buffer is one per session: a reader in another test
    // process would take this child's strings, so readers take turns.
    Handle readerTurn(readDebugger ? CreateMutexA(nullptr, FALSE, "lorn-tests-debug-reader")
                                   : nullptr);
    if (readerTurn) {
        // Waits up to two minutes for the readers of other test processes to finish.
        WaitForSingleObject(readerTurn.get(), 120000);
    }
    // The reader is created before the child starts and learns the child's pid from the callback
    // RunWithStdOut calls.
    DebugOutputReader* reader = readDebugger ? new DebugOutputReader() : nullptr;
    if (reader) {
        EXPECT_TRUE(reader->ok());
    }
    capture.run = thrtest::RunWithStdOut(command, dir + "stdout.txt", 60000, [&](DWORD pid) {
        if (reader)
            reader->Watch(pid);
    });
    if (reader) {
        Sleep(200);  // the last debug string may still be in the reader's hands
        capture.debugLines = reader->Strings();
        // Deleting the reader stops its thread before the mutex is released, so the next process's
        // reader never competes with this one.
        delete reader;
    }
    if (readerTurn) {
        ReleaseMutex(readerTurn.get());
    }
    capture.stdoutLines = thrtest::SplitLines(capture.run.output);
    std::vector<std::string> queued = thrtest::SplitLines(testutil::ReadFileBytes(queueFile));
    // The writer line is removed so that queuedLines hold only log lines, which can then be
    // compared one to one with stdoutLines.
    if (!queued.empty() && queued[0].compare(0, 7, "writer=") == 0) {
        capture.writerId = std::stoul(queued[0].substr(7));
        queued.erase(queued.begin());
    }
    capture.queuedLines = queued;
    testutil::RemoveTree(dir);
    return capture;
}

// Returns the first line whose parsed text equals text exactly, skipping lines that do not parse,
// or nullptr when none match; the pointer is valid only while lines lives.
const std::string* FindByText(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        ParsedLine parsed = Parse(line);
        if (parsed.ok && parsed.text == text)
            return &line;
    }
    return nullptr;
}

class LogLevels : public ::testing::Test {
protected:
    // The child runs once for the whole suite, and every test reads the same capture_.
    static void SetUpTestSuite() { capture_ = new LogCapture(RunLogChild("levels QUEUE", true)); }
    static void TearDownTestSuite() {
        delete capture_;
        capture_ = nullptr;
    }
    // Stops each test early if the child did not finish, exited with a nonzero code or wrote no
    // writer id.
    void SetUp() override {
        ASSERT_TRUE(capture_->run.finished);
        ASSERT_EQ(0u, capture_->run.exitCode);
        ASSERT_NE(0u, capture_->writerId);
    }
    static LogCapture* capture_;
};
LogCapture* LogLevels::capture_ = nullptr;

TEST_F(LogLevels, EachLevelHasItsNameAndSinks) {
    struct Case {
        int level;
        const char* name;
        bool debugger;
        bool file;
    };
    // Each level's expected name and sinks. Level 3 goes to stdout only, while level 4 also
    // reaches the debugger but not the file. Levels -1, 7 and 8 print with an empty name.
    const Case cases[] = {
        {-1, "", false, true},       {0, "Info", false, true},  {1, "Warning", false, true},
        {2, "Error", false, true},   {3, "Debug", false, false}, {4, "Trace", true, false},
        {5, "Exception", false, true}, {6, "Dump", false, true}, {7, "", false, false},
        {8, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        std::string text = "level=" + std::to_string(c.level);
        const std::string* line = FindByText(capture_->stdoutLines, text);
        ASSERT_NE(nullptr, line);
        EXPECT_EQ(c.name, Parse(*line).level);
        // Also checks the name in the raw line between "] [" and "] [", not only in the regex
        // group.
        EXPECT_NE(std::string::npos, line->find(std::string("] [") + c.name + "] ["));

        bool inDebugger = false;
        for (const std::string& s : capture_->debugLines)
            inDebugger = inDebugger || s == *line;
        EXPECT_EQ(c.debugger, inDebugger);

        const std::string* queued = FindByText(capture_->queuedLines, text);
        EXPECT_EQ(c.file, queued != nullptr);
        if (queued) {
            // The file copy of a line must be byte for byte the same as the stdout line.
            EXPECT_EQ(*line, *queued);
        }
    }
}

TEST_F(LogLevels, EveryLineHasTheCallersPrefix) {
    ASSERT_FALSE(capture_->stdoutLines.empty());
    DWORD mainThread = 0;
    for (const std::string& line : capture_->stdoutLines) {
        SCOPED_TRACE(line.substr(0, 80));
        ParsedLine parsed = Parse(line);
        ASSERT_TRUE(parsed.ok);
        EXPECT_LT(parsed.hour, 24);
        EXPECT_LT(parsed.minute, 60);
        EXPECT_LT(parsed.second, 60);
        // No line carries the writer thread's id, so the prefix names the calling thread and not
        // the thread that writes.
        EXPECT_NE(capture_->writerId, parsed.threadId);
        // The first "level=" line fixes the main thread's id, and every later "level=" line must
        // carry the same id.
        if (parsed.text.compare(0, 6, "level=") == 0) {
            if (mainThread == 0)
                mainThread = parsed.threadId;
            EXPECT_EQ(mainThread, parsed.threadId);
        }
    }
    // The trace from a second thread carries that thread's id, in both sinks.
    const std::string* other = nullptr;
    for (const std::string& line : capture_->stdoutLines)
        if (line.find("other thread tid=") != std::string::npos)
            other = &line;
    ASSERT_NE(nullptr, other);
    ParsedLine parsed = Parse(*other);
    // The text's own id must match the prefix's, e.g. text "other thread tid=4321" in a line whose
    // prefix holds [4321].
    EXPECT_EQ("other thread tid=" + std::to_string(parsed.threadId), parsed.text);
    EXPECT_NE(mainThread, parsed.threadId);
    bool inDebugger = false;
    for (const std::string& s : capture_->debugLines)
        inDebugger = inDebugger || s == *other;
    EXPECT_TRUE(inDebugger);
}

TEST_F(LogLevels, LongMessageIsCutToFillTheLine) {
    const std::string* cut = nullptr;
    for (const std::string& line : capture_->stdoutLines)
        if (line.find("xxxxxxxxxx") != std::string::npos)
            cut = &line;
    ASSERT_NE(nullptr, cut);
    // 1498 bytes are 1496 of prefix and text plus CRLF; textStart is the index of the first x, and
    // every byte from there up to index 1496 is an x.
    EXPECT_EQ(1498u, cut->size());
    EXPECT_EQ("\r\n", cut->substr(1496));
    size_t textStart = cut->find("] x") + 2;
    EXPECT_EQ(std::string(1496 - textStart, 'x'), cut->substr(textStart, 1496 - textStart));
    // The cut line reaches the file queue with the same cut text.
    EXPECT_NE(nullptr, FindByText(capture_->queuedLines, Parse(*cut).text));
}

TEST_F(LogLevels, ArgumentsAreTextAndNullFormatGivesEmptyText) {
    // The text appears literally, with its percent sequences not expanded.
    EXPECT_NE(nullptr, FindByText(capture_->stdoutLines, "100%s %n %d"));
    const std::string* empty = FindByText(capture_->stdoutLines, "");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ("Error", Parse(*empty).level);
}

// 4 threads × 250 lines give 1000 lines in all.
TEST(LogConcurrency, LinesFromManyThreadsStayWholeAndInOrder) {
    const int kThreads = 4;
    const int kLines = 250;
    LogCapture capture = RunLogChild("threads QUEUE " + std::to_string(kThreads) + " " +
                                         std::to_string(kLines),
                                     false);
    ASSERT_TRUE(capture.run.finished);
    ASSERT_EQ(0u, capture.run.exitCode);
    // Exactly 1000 lines means no line was lost, split or merged.
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), capture.stdoutLines.size());
    const std::string padding(300, 'p');
    std::map<unsigned long, int> next;  // thread id -> next expected i
    for (const std::string& line : capture.stdoutLines) {
        ParsedLine parsed = Parse(line);
        ASSERT_TRUE(parsed.ok) << line.substr(0, 120);
        unsigned long tid = 0;
        int i = -1;
        ASSERT_EQ(2, sscanf(parsed.text.c_str(), "tid=%lu i=%d", &tid, &i)) << parsed.text;
        EXPECT_EQ(tid, parsed.threadId);
        EXPECT_NE(capture.writerId, parsed.threadId);
        // next[tid] starts at 0, so each thread's i must run 0, 1, 2 and so on in output order.
        EXPECT_EQ(next[tid]++, i);
        // The whole text is compared, so a line mixed with another thread's bytes fails here.
        EXPECT_EQ("tid=" + std::to_string(tid) + " i=" + std::to_string(i) + " " + padding + " end",
                  parsed.text);
    }
    EXPECT_EQ(static_cast<size_t>(kThreads), next.size());
    // The file queue holds the same lines in the same order.
    EXPECT_EQ(capture.stdoutLines, capture.queuedLines);
}

// The logging child with a standard output that nobody reads, and the lines
// of the log files it left (oldest day first).
struct UnreadRun {
    thrtest::ChildRun run;
    std::vector<std::string> fileLines;
};

// Unlike RunLogChild, QUEUE is optional here because the "crash" and "destroy" arguments carry
// none. The file lines come from the child's Log folder, from every file matching "thr_log_child
// *.log", taken in name order.
UnreadRun RunLogChildUnread(const std::string& args) {
    UnreadRun unread;
    std::string dir = testutil::ScratchDir("log-unread");
    EXPECT_TRUE(testutil::CopyProgram("thr_log_child.exe", dir + "thr_log_child.exe"));
    std::string command = "\"" + dir + "thr_log_child.exe\" " + args;
    size_t queue = command.find("QUEUE");
    if (queue != std::string::npos)
        command.replace(queue, 5, "\"" + dir + "queue.txt\"");
    // Nobody reads the child's stdout pipe, and the run is given 30 seconds.
    unread.run = thrtest::RunWithUnreadStdOut(command, 30000);
    StringList files;
    FindFiles(dir + "Log", "thr_log_child *.log", false, files);
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        std::vector<std::string> lines = thrtest::SplitLines(testutil::ReadFileBytes(path));
        unread.fileLines.insert(unread.fileLines.end(), lines.begin(), lines.end());
    }
    testutil::RemoveTree(dir);
    return unread;
}

TEST(LogConcurrency, UnreadStandardOutputHoldsUpNeitherTheFileNorTheProcess) {
    // Lines of some 360 bytes: far more than the pipe holds, from three
    // threads, then the process returns from main.
    const int kThreads = 3;
    const int kLines = 230;
    UnreadRun flood = RunLogChildUnread("threads QUEUE " + std::to_string(kThreads) + " " +
                                        std::to_string(kLines));
    // A finished run shows the full pipe did not hold the process past the 30-second limit.
    ASSERT_TRUE(flood.run.finished);
    EXPECT_EQ(0u, flood.run.exitCode);
    const std::string padding(300, 'p');
    std::map<unsigned long, int> next;  // thread id -> next expected i
    for (const std::string& line : flood.fileLines) {
        ParsedLine parsed = Parse(line);
        ASSERT_TRUE(parsed.ok) << line.substr(0, 120);
        unsigned long tid = 0;
        int i = -1;
        ASSERT_EQ(2, sscanf(parsed.text.c_str(), "tid=%lu i=%d", &tid, &i)) << parsed.text;
        EXPECT_EQ(next[tid]++, i);
        EXPECT_EQ("tid=" + std::to_string(tid) + " i=" + std::to_string(i) + " " + padding + " end",
                  parsed.text);
    }
    EXPECT_EQ(static_cast<size_t>(kThreads), next.size());
    // Each of the 3 threads must reach 230 lines, so all 690 lines reached the file.
    for (const auto& thread : next)
        EXPECT_EQ(kLines, thread.second) << thread.first;

    // The same from one thread that then crashes: the report reaches the
    // file behind every line, and the handler still ends the process.
    const int kCrashLines = 700;
    UnreadRun crash = RunLogChildUnread("crash " + std::to_string(kCrashLines));
    ASSERT_TRUE(crash.run.finished);
    // The exit code equals the exception code the report names.
    EXPECT_EQ(0xC0000005u, crash.run.exitCode);
    const std::vector<std::string> texts = thrtest::Texts(crash.fileLines);
    // The first 700 texts are the crash lines, and the report follows them.
    ASSERT_GT(texts.size(), static_cast<size_t>(kCrashLines));
    for (int i = 0; i < kCrashLines; ++i)
        ASSERT_EQ("crash i=" + std::to_string(i) + " " + std::string(300, 'c') + " end", texts[i]);
    // The report begins right after the last crash line, at index 700.
    EXPECT_EQ("****************** Catching Exception ******************", texts[kCrashLines]);
    EXPECT_NE(texts.end(),
              std::find(texts.begin(), texts.end(), "Exception Code: C0000005 ACCESS_VIOLATION"));
    EXPECT_EQ("***********************************************************", texts.back());

    // A logger destroyed while its printer is blocked on that pipe: the
    // stop cancels the write, and the printer ends by itself.
    UnreadRun destroyed = RunLogChildUnread("destroy 200");
    // Ending within 30 seconds with code 0 shows the blocked write held up neither the logger's
    // destruction nor the process.
    ASSERT_TRUE(destroyed.run.finished);
    EXPECT_EQ(0u, destroyed.run.exitCode);
}

}  // namespace
