/*
 * Tests the shared supervisor of CThreadTA workers: which start flags bring it up, that it exists
 * only while supervised workers remain, its liveness reports for a worker that stops answering
 * pings, its sweep timing on a wrapping tick counter, and its timers. PeekThreadTAManager returns
 * the current manager or null, so tests check both its presence and its thread state through it.
 * The sweep period and the tick source are static settings that every test shares, so the fixture
 * puts them back after each test. Liveness output is read either by redirecting this process's
 * standard output with StdOutCapture or by running a child program and parsing what it printed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "thread/ThreadTA.h"
#include "thread/ThreadTAManager.h"
#include "unit/ThrCapture.h"
#include "unit/ThrWorker.h"

using thrtest::RecordingWorker;
using thrtest::WaitUntil;

namespace {

class ThreadTAManagerTest : public ::testing::Test {
protected:
    // Runs after every test, even a failed one, so a shortened sweep period or a fake clock never
    // carries over into the next test.
    void TearDown() override {
        CThreadTAManager::SetSweepPeriod(CThreadTAManager::kSweepPeriodMs);
        CThreadTAManager::SetTickSource(nullptr);
    }
};

// A missing manager counts as not running, so this also holds when none was ever created.
bool ManagerRuns() {
    CThreadTAManager* manager = PeekThreadTAManager();
    return manager && manager->GetThreadState() == TS_RUNNING;
}

TEST_F(ThreadTAManagerTest, StartFlagsDecideWhetherTheManagerRuns) {
    struct Case {
        DWORD flags;
        bool managerRuns;
    };
    // Per this table, the manager is left out only when both TF_UNSUPERVISED and TF_NO_MANAGER are
    // set; either flag alone still gives a running manager.
    const Case cases[] = {
        {TF_UNSUPERVISED | TF_NO_MANAGER, false},
        {TF_UNSUPERVISED | TF_NO_MANAGER | TF_WAIT_INFINITE, false},
        {TF_UNSUPERVISED, true},
        {TF_NO_MANAGER, true},
        {0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Each case must start with no manager, which also checks that the previous case's stop
        // destroyed it.
        ASSERT_EQ(nullptr, PeekThreadTAManager());
        RecordingWorker worker;
        ASSERT_TRUE(worker.StartThread(c.flags));
        EXPECT_EQ(c.managerRuns, ManagerRuns());
        worker.StopThread(false, INFINITE);
        // Nothing supervised any more: the manager is stopped and destroyed.
        EXPECT_EQ(nullptr, PeekThreadTAManager());
    }
}

TEST_F(ThreadTAManagerTest, LastSupervisedStopDestroysManagerAndNextStartMakesANewOne) {
    RecordingWorker first;
    RecordingWorker second;
    ASSERT_TRUE(first.StartThread(0));
    ASSERT_TRUE(second.StartThread(0));
    CThreadTAManager* manager = PeekThreadTAManager();
    ASSERT_TRUE(ManagerRuns());
    // The manager runs on a thread of its own, distinct from the workers it supervises.
    DWORD managerThread = manager->GetThreadId();
    EXPECT_NE(first.GetThreadId(), managerThread);

    first.StopThread(false, INFINITE);
    // With one supervised worker left, the same manager object stays alive and running.
    EXPECT_EQ(manager, PeekThreadTAManager());
    EXPECT_TRUE(ManagerRuns());

    second.StopThread(false, INFINITE);
    EXPECT_EQ(nullptr, PeekThreadTAManager());

    RecordingWorker third;
    ASSERT_TRUE(third.StartThread(0));
    EXPECT_TRUE(ManagerRuns());
    third.StopThread(false, INFINITE);
    EXPECT_EQ(nullptr, PeekThreadTAManager());

    // A failed start of the only supervised worker releases the manager too.
    RecordingWorker failing;
    // When OnThreadInit fails, StartThread returns false and the manager it may have brought up is
    // released as well.
    failing.initResult = false;
    EXPECT_FALSE(failing.StartThread(0));
    EXPECT_EQ(nullptr, PeekThreadTAManager());
}

// One parsed liveness report: the worker's thread id, its TimeoutCount and its CmdCount.
struct AliveLine {
    unsigned long threadId;
    int count;
    int cmdCount;
};

// The supervisor's liveness lines in captured output.
std::vector<AliveLine> AliveLines(const std::string& output) {
    std::vector<AliveLine> found;
    for (const std::string& line : thrtest::SplitLines(output)) {
        size_t at = line.find("CThreadTA ThreadId[");
        if (at == std::string::npos || line.find("DoTestAlive") == std::string::npos)
            continue;
        AliveLine alive = {};
        // Parsing starts at the marker, so the log prefix before it is skipped; a line that has
        // both markers but fills fewer than three fields is dropped.
        if (sscanf(line.c_str() + at,
                   "CThreadTA ThreadId[%lu] DoTestAlive Found TimeoutCount=%d CmdCount=%d",
                   &alive.threadId, &alive.count, &alive.cmdCount) == 3)
            found.push_back(alive);
    }
    return found;
}

std::vector<AliveLine> LinesOf(const std::vector<AliveLine>& lines, DWORD threadId) {
    std::vector<AliveLine> of;
    for (const AliveLine& line : lines)
        if (line.threadId == threadId)
            of.push_back(line);
    return of;
}

TEST_F(ThreadTAManagerTest, LateReplyResetsCountAndHealthyWorkerIsNeverReported) {
    std::string dir = testutil::ScratchDir("alive");
    thrtest::StdOutCapture capture(dir + "stdout.txt");
    ASSERT_TRUE(capture.ok());
    RecordingWorker healthy;
    RecordingWorker hung;
    // Both workers are supervised; only hung is then held in CMD_BLOCK, so only hung cannot answer
    // the manager's pings.
    ASSERT_TRUE(healthy.StartThread(0));
    ASSERT_TRUE(hung.StartThread(0));
    ASSERT_TRUE(hung.Block());
    // A 150 ms sweep makes reports arrive within seconds instead of at the product period.
    CThreadTAManager::SetSweepPeriod(150);

    // Rereads the whole capture on each call, so each call returns every report for hung so far.
    auto hungLines = [&] { return LinesOf(AliveLines(capture.Text()), hung.GetThreadId()); };
    // At least two reports are wanted before the reply, so a reset can be told apart from a count
    // that keeps climbing.
    ASSERT_TRUE(WaitUntil([&] { return hungLines().size() >= 2; }, 10000));
    // One reply after several missed pings, as the worker would send it.
    ASSERT_TRUE(PeekThreadTAManager()->PostCommand(CMD_ALIVE_REPLY,
                                                   reinterpret_cast<DWORD_PTR>(&hung), 0, CF_AT_FRONT));
    // The reply carries the worker's address in LParam and goes to the front of the manager's
    // queue; a later report with count 6 shows it reset that worker's counter.
    size_t before = hungLines().size();
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<AliveLine> lines = hungLines();
        return lines.size() > before && lines.back().count == 6;
    }, 10000)) << capture.Text();
    // Lets the worker leave CMD_BLOCK and work through the pings queued behind it.
    hung.Release();

    // The worker answers its backlog; no further line once it has.
    ASSERT_TRUE(WaitUntil([&] { return hung.GetCommandCount() == 0; }, 5000));
    // At a 150 ms sweep this is about ten sweeps, so a further report would show up here if the
    // worker still looked hung.
    Sleep(1500);
    std::vector<AliveLine> lines = hungLines();
    ASSERT_GE(lines.size(), 3u);
    // Counts climb from 6 by one per sweep, then start again at 6 after the
    // reply; every ping stays queued meanwhile.
    int pingsBeforeReset = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // Example: reports 6 and 7 with CmdCount 6 and 7, then the reply; the next report reads
        // count 6 but CmdCount 7+6=13, because the queued pings were never taken off while the
        // counter restarted.
        if (i == 0 || lines[i].count == 6) {
            EXPECT_EQ(6, lines[i].count);
            if (i > 0)
                pingsBeforeReset = lines[i - 1].cmdCount;
        } else {
            EXPECT_EQ(lines[i - 1].count + 1, lines[i].count);
        }
        EXPECT_EQ(pingsBeforeReset + lines[i].count, lines[i].cmdCount);
        // This process must still be alive here; the next test shows reports stopping at 10 before
        // the process ends.
        EXPECT_LE(lines[i].count, 10);
    }
    EXPECT_GT(pingsBeforeReset, 0);
    EXPECT_TRUE(LinesOf(AliveLines(capture.Text()), healthy.GetThreadId()).empty());
    healthy.StopThread(false, INFINITE);
    hung.StopThread(false, INFINITE);
    // Once both supervised workers have stopped, the manager is gone.
    EXPECT_EQ(nullptr, PeekThreadTAManager());
}

TEST_F(ThreadTAManagerTest, HungWorkerEndsTheProcessAtTheEleventhSweep) {
    std::string dir = testutil::ScratchDir("hung");
    // Runs in a child program because the outcome is the end of that process; the output file is
    // read afterwards.
    thrtest::ChildRun run = thrtest::RunWithStdOut(
        "\"" + testutil::BinDir() + "thr_hung_worker.exe\" 100", dir + "stdout.txt", 60000);
    ASSERT_TRUE(run.finished) << run.output;
    // The process is ended by the supervisor, and the code it ends with is what this line checks.
    EXPECT_EQ(0xFFFFFFFFu, run.exitCode) << run.output;

    // The child prints the thread ids of its two workers and of the thread that owns the hung
    // command.
    unsigned long healthy = 0, hung = 0, owner = 0;
    size_t at = run.output.find("healthy=");
    ASSERT_NE(std::string::npos, at);
    ASSERT_EQ(3, sscanf(run.output.c_str() + at, "healthy=%lu hung=%lu owner=%lu", &healthy,
                        &hung, &owner));

    std::vector<AliveLine> lines = AliveLines(run.output);
    // Exactly five reports, counts 6 to 10, with CmdCount equal to the count, since the hung
    // worker never takes a ping and so never resets.
    ASSERT_EQ(5u, lines.size()) << run.output;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(hung, lines[i].threadId);
        EXPECT_EQ(static_cast<int>(6 + i), lines[i].count);
        EXPECT_EQ(lines[i].count, lines[i].cmdCount);
    }

    // The status dump of every registered worker, then the error line, last.
    std::vector<std::string> all = thrtest::SplitLines(run.output);
    ASSERT_GE(all.size(), 5u);
    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Pointer-sized parameters are printed at their full width.
#ifdef _WIN64
    const char* hungParams = "LParam=5a5a00000000abcd, RParam=0000000000001234";
    const char* healthyParams = "LParam=0000000000000000, RParam=0000000000000000";
#else
    // In a 32-bit build the parameters are eight hex digits, so only the low halves of the 64-bit
    // values appear.
    const char* hungParams = "LParam=0000abcd, RParam=00001234";
    const char* healthyParams = "LParam=00000000, RParam=00000000";
#endif
    // CmdType 77 is CMD_BLOCK, status 2 is expected for the hung worker, and its owner is printed
    // as at least four lowercase hex digits.
    char hungStatus[128];
    snprintf(hungStatus, sizeof(hungStatus), "Status=2, CmdType=77, %s, OwnerThread=%04lx\r\n",
             hungParams, owner);
    // The healthy worker answers the sweep's ping at the time of the dump: it
    // is idle, between waits, or inside the ping, never in a command of its own.
    const std::regex healthyStatus(std::string(".*(Status=[13], CmdType=0, ") + healthyParams +
                                   ", OwnerThread=0000|Status=2, CmdType=-2, " + healthyParams +
                                   ", OwnerThread=[0-9a-f]{4,})\r\n");
    // The four lines before the last form two pairs, one per registered worker: a Trace line
    // naming the thread, then a Debug line with its status.
    std::vector<std::string> dump(all.end() - 5, all.end() - 1);
    bool sawHung = false, sawHealthy = false;
    for (size_t i = 0; i < dump.size(); i += 2) {
        EXPECT_NE(std::string::npos, dump[i].find("] [Trace] ["));
        EXPECT_NE(std::string::npos, dump[i + 1].find("] [Debug] ["));
        // The Trace line's Thread= suffix tells which worker this pair belongs to, whatever order
        // the dump uses.
        if (endsWith(dump[i], "DumpRunningStatus Thread=" + std::to_string(hung) + ".\r\n")) {
            sawHung = true;
            EXPECT_TRUE(endsWith(dump[i + 1], hungStatus)) << dump[i + 1];
        } else if (endsWith(dump[i], "DumpRunningStatus Thread=" + std::to_string(healthy) + ".\r\n")) {
            sawHealthy = true;
            EXPECT_TRUE(std::regex_match(dump[i + 1], healthyStatus)) << dump[i + 1];
        }
    }
    EXPECT_TRUE(sawHung && sawHealthy) << run.output;
    // The very last line is the error that the termination logs, naming the hung worker's thread.
    EXPECT_NE(std::string::npos, all.back().find("] [Error] ["));
    EXPECT_TRUE(endsWith(all.back(), "CThreadTA ThreadId[" + std::to_string(hung) +
                                         "] ProcessExpireThread. TerminateProcess "
                                         "ERROR_THREAD_WAS_SUSPENDED.\r\n"))
        << all.back();
    // Reached only when every ASSERT above passed, so a failed run keeps its folder.
    testutil::RemoveTree(dir);
}

// Atomic because the manager thread reads the clock through FakeTick while the test thread
// advances it.
std::atomic<DWORD> g_fakeTick(0);
DWORD WINAPI FakeTick() {
    return g_fakeTick.load();
}

TEST_F(ThreadTAManagerTest, SweepPeriodHoldsAcrossTickWrap) {
    // The product period, on a clock that wraps between two sweeps.
    g_fakeTick = 0xFFFFFFFFu - 3000;
    // From here on, the manager measures sweeps on this clock.
    CThreadTAManager::SetTickSource(&FakeTick);
    RecordingWorker hung;
    ASSERT_TRUE(hung.StartThread(0));
    ASSERT_TRUE(hung.Block());
    // Each sweep leaves one ping in the held worker's queue.
    struct Step {
        DWORD advance;  // added to the clock
        int pings;      // queued afterwards
    };
    // Worked from the table: a ping needs more than 8000 ticks since the previous sweep. Thus
    // 0+4000+4000 gives nothing and +1 gives the first ping at 8001, across the wrap. Then 7999
    // and 8000 give nothing, 8001 gives the second, and the same again gives the third.
    const Step steps[] = {
        {0, 0}, {4000, 0}, {4000, 0}, {1, 1}, {7999, 1}, {1, 1}, {1, 2}, {8000, 2}, {1, 3},
    };
    for (const Step& step : steps) {
        g_fakeTick += step.advance;
        SCOPED_TRACE(g_fakeTick.load());
        // A ping that is due is waited for. Otherwise the test sleeps, so that a sweep firing too
        // early would have time to show up in the count.
        if (step.pings > hung.GetCommandCount())
            EXPECT_TRUE(WaitUntil([&] { return hung.GetCommandCount() >= step.pings; }, 2000));
        else
            Sleep(150);  // many manager cycles
        EXPECT_EQ(step.pings, hung.GetCommandCount());
    }
    hung.Release();
    hung.StopThread(false, INFINITE);
}

TEST_F(ThreadTAManagerTest, TimersTurnIntoTimerCommandsUntilRemoved) {
    RecordingWorker worker;
    ASSERT_TRUE(worker.StartThread(0));
    // Timer id 9 every 40 ms, registered with the manager for this worker.
    GetThreadTAManager()->SetThreadTimer(&worker, 9, 40);
    ASSERT_TRUE(WaitUntil([&] { return worker.Timers().size() >= 5; }, 5000));
    for (DWORD id : worker.Timers())
        EXPECT_EQ(9u, id);
    // Timers reach OnThreadTimer, not OnCommand, so no command is recorded.
    EXPECT_TRUE(worker.Commands().empty());
    worker.StopThread(false, INFINITE);
    EXPECT_EQ(nullptr, PeekThreadTAManager());
}

}  // namespace
