/*
 * Tests a single CThreadTA worker: starting, stopping and restarting; queue order by flags;
 * reserved command types; how a quit or a stop discards what is left; stops that have to end the
 * thread; two stops at once; cancel-first workers; idle timing; and the warning for a long queue.
 * Most cases use RecordingWorker with kAlone, and CMD_BLOCK holds the worker so that posted
 * commands pile up in a known order. Cases where ending a thread could leave a lock or stream
 * taken run in thr_stop_child.exe, copied into a scratch folder, so this process only judges its
 * exit code and output.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "fs/FileOps.h"
#include "thread/ThreadTA.h"
#include "unit/ThrCapture.h"
#include "unit/ThrWorker.h"

using thrtest::CMD_BLOCK;
using thrtest::RecordingWorker;
using thrtest::WaitUntil;

namespace {

// Neither supervised nor starting the supervisor: these tests are about the
// worker alone.
const DWORD kAlone = TF_UNSUPERVISED | TF_NO_MANAGER;

// Runs on its own thread and releases the block after 100 ms, so the StopThread call on the test
// thread is already waiting when the held command ends.
DWORD WINAPI ReleaseLater(void* worker) {
    Sleep(100);
    static_cast<RecordingWorker*>(worker)->Release();
    return 0;
}

std::vector<int> Types(const std::vector<ThreadCommand>& commands) {
    std::vector<int> types;
    for (const ThreadCommand& c : commands)
        types.push_back(c.CmdType);
    return types;
}

TEST(ThreadTA, StartStopAndRestart) {
    RecordingWorker worker;
    EXPECT_EQ(TS_CREATED, worker.GetThreadState());
    ASSERT_TRUE(worker.StartThread(kAlone));
    EXPECT_EQ(TS_RUNNING, worker.GetThreadState());
    DWORD id = worker.GetThreadId();
    EXPECT_NE(0u, id);
    // The worker runs on a new thread, not the caller's.
    EXPECT_NE(GetCurrentThreadId(), id);
    EXPECT_NE(nullptr, worker.GetCompletionEvent());

    // A second start on a running object creates nothing.
    EXPECT_TRUE(worker.StartThread(kAlone));
    EXPECT_EQ(id, worker.GetThreadId());
    // OnThreadInit ran only once, so the second start did nothing.
    EXPECT_EQ(1, worker.inits.load());

    worker.StopThread(false, INFINITE);
    EXPECT_EQ(TS_STOPPED, worker.GetThreadState());
    // After a stop the thread id is 0 and the completion event is gone; a restart creates both
    // again.
    EXPECT_EQ(0u, worker.GetThreadId());
    EXPECT_EQ(nullptr, worker.GetCompletionEvent());
    EXPECT_EQ(1, worker.exits.load());

    ASSERT_TRUE(worker.StartThread(kAlone));
    EXPECT_EQ(2, worker.inits.load());
    // CF_SIGNAL_DONE sets the completion event once command 5 has been handled.
    EXPECT_TRUE(worker.PostCommand(5, 0, 0, CF_SIGNAL_DONE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.GetCompletionEvent(), 5000));
    worker.StopThread(true, INFINITE);
    EXPECT_EQ(2, worker.exits.load());
}

TEST(ThreadTA, FailedInitLeavesNoThreadAndCanRetry) {
    RecordingWorker worker;
    worker.initResult = false;
    // A failed init leaves no thread id and no event, refuses posts, and never calls OnThreadExit.
    EXPECT_FALSE(worker.StartThread(kAlone));
    EXPECT_EQ(0u, worker.GetThreadId());
    EXPECT_EQ(nullptr, worker.GetCompletionEvent());
    EXPECT_FALSE(worker.PostCommand(5, 0, 0, 0));
    EXPECT_EQ(0, worker.exits.load());

    worker.initResult = true;
    EXPECT_TRUE(worker.StartThread(kAlone));
    EXPECT_EQ(TS_RUNNING, worker.GetThreadState());
}

TEST(ThreadTA, PostIsRefusedWithoutARunningThread) {
    RecordingWorker worker;
    // With no running thread, posts are refused whether they go to the back or the front, and
    // nothing is counted.
    EXPECT_FALSE(worker.PostCommand(5, 1, 2, 0));
    EXPECT_FALSE(worker.PostCommand(5, 1, 2, CF_AT_FRONT));
    EXPECT_EQ(0, worker.GetCommandCount());

    ASSERT_TRUE(worker.StartThread(kAlone));
    worker.StopThread(false, INFINITE);
    EXPECT_FALSE(worker.PostCommand(5, 1, 2, 0));
    EXPECT_EQ(0, worker.GetCommandCount());

    ASSERT_TRUE(worker.StartThread(kAlone));
    worker.StopThread(false, INFINITE);
    // A normal stop on an empty queue consumes its own quit, so nothing is recorded as run or
    // discarded.
    EXPECT_TRUE(worker.Commands().empty());
    EXPECT_TRUE(worker.Discarded().empty());
}

TEST(ThreadTA, FrontInsertionOnlyForFlagWordEight) {
    RecordingWorker worker;
    ASSERT_TRUE(worker.StartThread(kAlone));
    // The worker has taken CMD_BLOCK off the queue and is held in it, so the six posts below all
    // wait in the queue.
    ASSERT_TRUE(worker.Block());
    struct Post {
        int type;
        DWORD flags;
    };
    // Expected order CMD_BLOCK, 4, 3, 1, 2, 5, 6: only a flag word of exactly CF_AT_FRONT goes to
    // the front, each one ahead of the last; 5 and 6 carry other bits as well and join the back.
    const Post posts[] = {
        {1, 0}, {2, CF_SIGNAL_DONE}, {3, CF_AT_FRONT}, {4, CF_AT_FRONT},
        {5, CF_AT_FRONT | CF_SIGNAL_DONE}, {6, CF_AT_FRONT | 0x10},
    };
    for (const Post& p : posts)
        ASSERT_TRUE(worker.PostCommand(p.type, p.type * 10, p.type * 100, p.flags));
    EXPECT_EQ(6, worker.GetCommandCount());
    worker.Release();
    ASSERT_TRUE(WaitUntil([&] { return worker.Commands().size() == 7; }, 5000));

    std::vector<ThreadCommand> seen = worker.Commands();
    EXPECT_EQ((std::vector<int>{CMD_BLOCK, 4, 3, 1, 2, 5, 6}), Types(seen));
    for (const ThreadCommand& c : seen) {
        if (c.CmdType == CMD_BLOCK)
            continue;
        SCOPED_TRACE(c.CmdType);
        // Each recorded command carries the posting thread as its owner, its parameters unchanged,
        // and its flags with CF_POSTED added.
        EXPECT_EQ(GetCurrentThreadId(), c.OwnerThread);
        EXPECT_EQ(static_cast<DWORD>(c.CmdType * 10), c.LParam);
        EXPECT_EQ(static_cast<DWORD>(c.CmdType * 100), c.RParam);
        EXPECT_EQ(posts[c.CmdType - 1].flags | CF_POSTED, c.Flags);
    }
    // Commands 2 and 5 asked for the completion signal.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.GetCompletionEvent(), 0));
}

TEST(ThreadTA, ReservedTypesReachTheirHandlers) {
    RecordingWorker worker;
    ASSERT_TRUE(worker.StartThread(kAlone));
    // CMD_TIMER goes to OnThreadTimer, with LParam as the timer id. Type 0 goes to OnCommand, and
    // its signal shows the timer command ahead of it has been handled.
    ASSERT_TRUE(worker.PostCommand(CMD_TIMER, 42, 0, 0));
    ASSERT_TRUE(worker.PostCommand(0, 0, 0, CF_SIGNAL_DONE));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.GetCompletionEvent(), 5000));
    EXPECT_EQ(std::vector<DWORD>{42}, worker.Timers());
    EXPECT_EQ(std::vector<int>{0}, Types(worker.Commands()));
}

TEST(ThreadTA, QuitInQueueEndsLoopWithoutSignalAndDiscardsTheRest) {
    RecordingWorker worker;
    ASSERT_TRUE(worker.StartThread(kAlone));
    ASSERT_TRUE(worker.Block());
    // Command 1 runs and signals; the quit ends the loop without signalling; 2 and 3 go to
    // OnDiscardCommand.
    ASSERT_TRUE(worker.PostCommand(1, 0, 0, CF_SIGNAL_DONE));
    ASSERT_TRUE(worker.PostCommand(CMD_QUIT, 0, 0, CF_SIGNAL_DONE));
    ASSERT_TRUE(worker.PostCommand(2, 0, 0, CF_SIGNAL_DONE));
    ASSERT_TRUE(worker.PostCommand(3, 0, 0, 0));
    HANDLE done = worker.GetCompletionEvent();
    worker.Release();
    ASSERT_TRUE(WaitUntil([&] { return worker.exits.load() == 1; }, 5000));

    // The thread ended on its own with no StopThread call, so the state stays TS_EXITING rather
    // than TS_STOPPED.
    EXPECT_EQ(TS_EXITING, worker.GetThreadState());
    EXPECT_EQ((std::vector<int>{CMD_BLOCK, 1}), Types(worker.Commands()));
    EXPECT_EQ((std::vector<int>{2, 3}), Types(worker.Discarded()));
    // Command 1 signalled; the quit did not.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
    // The first wait took the signal; the second finds the event unset, so the quit did not set it
    // again.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(done, 0));
    // Posts are refused once the loop has ended.
    EXPECT_FALSE(worker.PostCommand(4, 0, 0, 0));
}

TEST(ThreadTA, StopEndsAfterTheCommandInHandAndDiscardsTheRest) {
    // A normal stop takes its quit from the front of the queue; an immediate
    // one ends before it, so the quit is discarded with the rest.
    struct Case {
        bool immediate;
        std::vector<int> discarded;
    };
    // A normal stop's quit is taken first, so only 1 and 2 are discarded; an immediate stop ends
    // before it, so the quit is discarded as well.
    const Case cases[] = {{false, {1, 2}}, {true, {CMD_QUIT, 1, 2}}};
    for (const Case& c : cases) {
        const bool immediate = c.immediate;
        SCOPED_TRACE(immediate ? "immediate" : "normal");
        RecordingWorker worker;
        ASSERT_TRUE(worker.StartThread(kAlone));
        ASSERT_TRUE(worker.Block());
        ASSERT_TRUE(worker.PostCommand(1, 0, 0, 0));
        ASSERT_TRUE(worker.PostCommand(2, 0, 0, 0));
        // Without this release the held command would never end, and the stop with INFINITE would
        // never return.
        Handle releaser(CreateThread(nullptr, 0, &ReleaseLater, &worker, 0, nullptr));
        worker.StopThread(immediate, INFINITE);
        EXPECT_EQ(TS_STOPPED, worker.GetThreadState());
        EXPECT_EQ(std::vector<int>{CMD_BLOCK}, Types(worker.Commands()));
        EXPECT_EQ(c.discarded, Types(worker.Discarded()));
        EXPECT_EQ(1, worker.exits.load());
        // The releaser uses the worker, so it must finish before the worker is destroyed at the
        // end of the iteration.
        WaitForSingleObject(releaser.get(), INFINITE);
    }
}

TEST(ThreadTA, StopWithShortTimeoutTerminatesABusyWorker) {
    RecordingWorker worker;
    ASSERT_TRUE(worker.StartThread(kAlone));
    ASSERT_TRUE(worker.Block());
    ASSERT_TRUE(worker.PostCommand(1, 0, 0, 0));
    DWORD start = GetTickCount();
    // Nothing releases the block, so once the 100 ms time-out has passed the stop ends the thread
    // itself.
    worker.StopThread(false, 100);
    DWORD took = GetTickCount() - start;
    // The 3000 ms limit allows for ending the thread after the 100 ms time-out, yet fails a stop
    // that waits for good.
    EXPECT_LT(took, 3000u);
    EXPECT_EQ(TS_STOPPED, worker.GetThreadState());
    EXPECT_EQ(0u, worker.GetThreadId());
    EXPECT_EQ(0, worker.exits.load());  // terminated: no OnThreadExit
    // Even a thread that was ended has its queue emptied through OnDiscardCommand, its quit
    // included.
    EXPECT_EQ((std::vector<int>{CMD_QUIT, 1}), Types(worker.Discarded()));
    // The object can be started again.
    ASSERT_TRUE(worker.StartThread(kAlone));
    EXPECT_TRUE(worker.PostCommand(2, 0, 0, CF_SIGNAL_DONE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.GetCompletionEvent(), 5000));
}

// Each round's line must appear in the child's logs, in round order; the child exiting 0 within 60
// s shows every stop returned.
TEST(ThreadTA, TerminatedWorkersLeaveNoLockHeld) {
    // Each worker posts to itself, logs and allocates without pause until it
    // parks at a lock of the logging and is terminated there (or only
    // allocates, polling for the stop, and ends by itself); every stop must
    // return and this thread must go on allocating and logging.
    const int kRounds = 50;
    const int kTimeoutMs = 20;
    std::string dir = testutil::ScratchDir("stop-kill");
    ASSERT_TRUE(testutil::CopyProgram("thr_stop_child.exe", dir + "thr_stop_child.exe"));
    thrtest::ChildRun run = thrtest::RunWithStdOut(
        "\"" + dir + "thr_stop_child.exe\" " + std::to_string(kRounds) + " " +
            std::to_string(kTimeoutMs),
        dir + "stdout.txt", 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);

    std::vector<std::string> expected;
    for (int round = 1; round <= kRounds; ++round)
        expected.push_back("round " + std::to_string(round) + " stopped after " +
                           std::to_string(kTimeoutMs) + " ms");
    std::vector<std::string> rounds;
    StringList files;
    FindFiles(dir + "Log", "thr_stop_child *.log", false, files);
    // Names are sorted so that lines spread over several log files join in name order.
    std::sort(files.begin(), files.end());
    for (const std::string& path : files)
        for (const std::string& text : thrtest::Texts(thrtest::SplitLines(testutil::ReadFileBytes(path))))
            if (text.compare(0, 6, "round ") == 0)
                rounds.push_back(text);
    EXPECT_EQ(expected, rounds);
    testutil::RemoveTree(dir);
}

// The two run-time locks a stop used to leave held: a worker ended while
// inside a function-local static's constructor, and one ended while blocked
// in printf on a pipe nobody reads. Either way this process must go on.
TEST(ThreadTA, StopInsideAStaticsConstructorLeavesTheStaticUsable) {
    std::string dir = testutil::ScratchDir("stop-static");
    ASSERT_TRUE(testutil::CopyProgram("thr_stop_child.exe", dir + "thr_stop_child.exe"));
    thrtest::ChildRun run = thrtest::RunWithStdOut(
        "\"" + dir + "thr_stop_child.exe\" static 20", dir + "stdout.txt", 20000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    testutil::RemoveTree(dir);
}

TEST(ThreadTA, StopInsideABlockedPrintfLeavesTheStreamUsable) {
    std::string dir = testutil::ScratchDir("stop-printf");
    ASSERT_TRUE(testutil::CopyProgram("thr_stop_child.exe", dir + "thr_stop_child.exe"));
    // The name includes this process's id so that runs at the same time do not share the event;
    // the child gets the name on its command line.
    const std::string eventName = "Local\\lorn_stop_printf_" + std::to_string(GetCurrentProcessId());
    Handle stopped(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(stopped.valid());

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 4096));
    Handle reader(readEnd);
    Handle writer(writeEnd);
    // The reading end is not inherited, so only this process holds it.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + dir + "thr_stop_child.exe\" printf 50 " + eventName;
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process));
    Handle child(process.hProcess);
    Handle childThread(process.hThread);
    // Only the child keeps a writing end, so a write blocks once the 4096-byte pipe is full and
    // nothing reads it.
    writer.reset();

    // Nobody reads until the stop has returned; then everything is read
    // until the child ends.
    const bool stopReturned = WaitForSingleObject(stopped.get(), 20000) == WAIT_OBJECT_0;
    std::string output;
    bool ended = false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000) {
        DWORD available = 0;
        // Whatever is available is read, and the pipe is checked again before looking at the
        // child, so the last bytes are not lost.
        if (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available) {
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (ReadFile(reader.get(), &chunk[0], available, &read, nullptr))
                output.append(chunk, 0, read);
            continue;
        }
        if (ended)
            break;  // one last look at the pipe after the end
        // Each 10 ms wait lets the child run on between looks at the pipe.
        ended = WaitForSingleObject(child.get(), 10) == WAIT_OBJECT_0;
    }
    // The code stays STILL_ACTIVE when the child has not ended, so the check below fails as well.
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(child.get(), &exitCode);
    if (!ended)
        TerminateProcess(child.get(), 1);
    EXPECT_TRUE(stopReturned);
    EXPECT_TRUE(ended);
    EXPECT_EQ(0u, exitCode);
    // The child prints this text only after its stop, so finding it shows the stream still worked.
    EXPECT_NE(std::string::npos, output.find("after the stop")) << output.size() << " bytes read";
    testutil::RemoveTree(dir);
}

// State that both stopping threads share in one round.
struct StopRace {
    RecordingWorker* worker;
    HANDLE go;      // both stops start when it is set
    HANDLE thread;  // the worker thread, opened by the test
    bool immediate;
    // Counts stops that returned while the worker thread was still alive, the state was not
    // TS_STOPPED, or OnThreadExit had run a number of times other than one.
    std::atomic<int> early{0};  // stops that returned before the end
};

// Both threads wait on go and then call StopThread together; each checks the outcome at the moment
// its own call returns.
DWORD WINAPI StopWhenGo(void* param) {
    StopRace* race = static_cast<StopRace*>(param);
    WaitForSingleObject(race->go, INFINITE);
    race->worker->StopThread(race->immediate, INFINITE);
    if (WaitForSingleObject(race->thread, 0) != WAIT_OBJECT_0 ||
        race->worker->GetThreadState() != TS_STOPPED || race->worker->exits.load() != 1)
        ++race->early;
    return 0;
}

TEST(ThreadTA, TwoStopsAtOnceBothReturnOnlyOnceTheThreadHasEnded) {
    const int kRounds = 200;
    RecordingWorker worker;
    // A 2 ms OnThreadExit widens the window in which one stop is ending the thread while the other
    // arrives.
    worker.exitDelayMs = 2;
    StopRace race;
    race.worker = &worker;
    Handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    race.go = go.get();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // OnThreadExit is counted per round, so the check for exactly one exit applies to this
        // round alone.
        worker.exits = 0;
        ASSERT_TRUE(worker.StartThread(kAlone));
        // Opened by the test, so the thread can still be waited on after the worker has dropped
        // its own handle.
        Handle thread(OpenThread(SYNCHRONIZE, FALSE, worker.GetThreadId()));
        ASSERT_TRUE(thread.valid());
        race.thread = thread.get();
        // Rounds alternate between normal and immediate stops.
        race.immediate = round % 2 == 1;
        ResetEvent(go.get());
        Handle first(CreateThread(nullptr, 0, &StopWhenGo, &race, 0, nullptr));
        Handle second(CreateThread(nullptr, 0, &StopWhenGo, &race, 0, nullptr));
        ASSERT_TRUE(first.valid() && second.valid());
        SetEvent(go.get());
        HANDLE both[] = {first.get(), second.get()};
        // Both stops must return within 10 s, not only one of them.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 10000));
        ASSERT_EQ(0, race.early.load());
        EXPECT_EQ(0u, worker.GetThreadId());
        EXPECT_EQ(nullptr, worker.GetCompletionEvent());
    }
    // Still a working object.
    ASSERT_TRUE(worker.StartThread(kAlone));
    EXPECT_TRUE(worker.PostCommand(1, 0, 0, CF_SIGNAL_DONE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.GetCompletionEvent(), 5000));
}

// A worker whose stop only cancels its I/O at first, as the log's printer's
// does: each pass it takes a lock that the test can keep, as the printer
// takes the log lock.
class CancelFirstWorker : public CThreadTA {
public:
    // The cancel-first mode is set before any start.
    explicit CancelFirstWorker(CritSec& lock) : lock_(lock) { SetCancelFirst(); }
    std::atomic<bool> waiting{false};  // for the lock
    std::atomic<int> exits{0};

protected:
    void OnIdle() override {
        // Set while the worker is blocked on the lock, so the test knows the worker is waiting
        // inside OnIdle.
        waiting = true;
        CountedLock hold(lock_);
        waiting = false;
    }
    void OnThreadExit() override { ++exits; }

private:
    CritSec& lock_;
};

DWORD WINAPI StopWithin100Ms(void* worker) {
    // A 100 ms time-out, so the stop soon goes past cancelling to ending the thread.
    static_cast<CThreadTA*>(worker)->StopThread(false, 100);
    return 0;
}

// Ends only if it can take the lock, so it shows whether the lock was left taken.
DWORD WINAPI EnterAndLeave(void* lock) {
    CountedLock hold(*static_cast<CritSec*>(lock));
    return 0;
}

// Held where no cancelling reaches (waiting for a lock that another thread
// keeps, or in a write that cannot be cancelled), such a worker still ends
// within a bounded time once its stop is past its time-out, and what it
// waited for stays usable.
TEST(ThreadTA, StopOfACancelFirstWorkerHeldBeyondCancellingReturns) {
    CritSec lock;
    // Left alive if the stop never returns: its thread still uses it.
    CancelFirstWorker* worker = new CancelFirstWorker(lock);
    ASSERT_TRUE(worker->StartThread(kAlone));
    // The test takes the lock, so the worker's next OnIdle blocks on it.
    lock.Enter();
    ASSERT_TRUE(WaitUntil([&] { return worker->waiting.load(); }, 5000));
    Handle stopper(CreateThread(nullptr, 0, &StopWithin100Ms, worker, 0, nullptr));
    ASSERT_TRUE(stopper.valid());
    // The lock is still held by the test here, so a returning stop means the worker was ended
    // while it waited.
    const bool returned = WaitForSingleObject(stopper.get(), 30000) == WAIT_OBJECT_0;
    lock.Leave();
    ASSERT_TRUE(returned) << "the stop still runs after 30 s";
    EXPECT_EQ(TS_STOPPED, worker->GetThreadState());
    EXPECT_EQ(0u, worker->GetThreadId());
    // OnThreadExit never ran because the worker did not leave OnIdle.
    EXPECT_EQ(0, worker->exits.load());  // it never got back to its loop
    Handle other(CreateThread(nullptr, 0, &EnterAndLeave, &lock, 0, nullptr));
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other.get(), 5000)) << "the lock stayed taken";
    // Deleted only when every assertion passed; otherwise the object is left as the comment above
    // explains.
    delete worker;
}

TEST(ThreadTA, IdleRunsAfterTimeoutsUnlessWaitIsInfinite) {
    struct Case {
        DWORD flags;
        DWORD timeout;
        bool idleWithoutCommands;
    };
    // With kAlone the wait time-out is 20 ms, so 300 ms gives about fifteen idle passes and the
    // check for three leaves a margin.
    const Case cases[] = {
        {kAlone, 20, true},
        {kAlone | TF_WAIT_INFINITE, INFINITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        RecordingWorker worker;
        ASSERT_TRUE(worker.StartThread(c.flags));
        EXPECT_EQ(c.timeout, worker.GetWaitTimeout());
        Sleep(300);
        if (c.idleWithoutCommands) {
            EXPECT_GE(worker.idles.load(), 3);
        } else {
            EXPECT_EQ(0, worker.idles.load());
            ASSERT_TRUE(worker.PostCommand(1, 0, 0, CF_SIGNAL_DONE));
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.GetCompletionEvent(), 5000));
            // With an infinite wait, idle runs exactly once, after the command, and not again in
            // the next 100 ms.
            ASSERT_TRUE(WaitUntil([&] { return worker.idles.load() == 1; }, 5000));
            Sleep(100);
            EXPECT_EQ(1, worker.idles.load());
        }
    }
}

TEST(ThreadTA, WarnsFromThe513thQueuedCommand) {
    struct Case {
        DWORD flags;
        bool warns;
    };
    // TF_QUIET_QUEUE turns off the warning.
    const Case cases[] = {{kAlone, true}, {kAlone | TF_QUIET_QUEUE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        std::string dir = testutil::ScratchDir("queue-warning");
        std::string out;
        DWORD id = 0;
        {
            thrtest::StdOutCapture capture(dir + "stdout.txt");
            ASSERT_TRUE(capture.ok());
            RecordingWorker worker;
            ASSERT_TRUE(worker.StartThread(c.flags));
            id = worker.GetThreadId();
            ASSERT_TRUE(worker.Block());
            // With the worker held, all 512 posts stay queued and the capture stays empty.
            for (int i = 1; i <= 512; ++i)
                ASSERT_TRUE(worker.PostCommand(1000 + i, i, 2 * i, 0));
            EXPECT_EQ("", capture.Text());
            ASSERT_TRUE(worker.PostCommand(1513, 513, 1026, 0));
            // A front post past the limit also warns, with a count of 514.
            ASSERT_TRUE(worker.PostCommand(1514, 514, 1028, CF_AT_FRONT));
            EXPECT_EQ(514, worker.GetCommandCount());
            out = capture.Text();
            worker.Release();
            // The worker must run CMD_BLOCK plus all 514 posts before the worker and the capture
            // go out of scope.
            ASSERT_TRUE(WaitUntil([&] { return worker.Commands().size() == 515; }, 10000));
        }
        std::string first = "Thread[" + std::to_string(id) +
                            "] PostCommand MoreCmdCount=513 CurrentCmd=1513 pL=513 pR=1026.\r\n";
        std::string second = "Thread[" + std::to_string(id) +
                             "] PostCommand MoreCmdCount=514 CurrentCmd=1514 pL=514 pR=1028.\r\n";
        // Checked after the capture has ended, so this process's standard output is back in place.
        std::vector<std::string> lines = thrtest::SplitLines(out);
        if (c.warns) {
            ASSERT_EQ(2u, lines.size()) << out;
            EXPECT_NE(std::string::npos, lines[0].find("] [Warning] ["));
            // Only the tail after the log prefix is compared, since the prefix holds the time and
            // thread.
            EXPECT_EQ(first, lines[0].substr(lines[0].size() - first.size()));
            EXPECT_EQ(second, lines[1].substr(lines[1].size() - second.size()));
        } else {
            EXPECT_EQ("", out);
        }
        testutil::RemoveTree(dir);
    }
}

}  // namespace
