// CThreadTA: an object that owns one worker thread fed by a queue of small
// command records. Any thread may post; the worker takes the queued commands
// in order, hands each to OnCommand, then runs OnIdle and waits again.
//
// Stopping. StopThread asks first: CMD_QUIT goes to the front of the queue
// and the state says the worker is stopping, which a long command polls with
// StopRequested() to return early. It waits up to the caller's time-out for
// the worker to end. A worker still running then is asked to die, and for
// kGraceMs more it may still end by itself: a synchronous read or write it
// is blocked in is cancelled (CancelSynchronousIo), so that it gets back to
// its own code and can see the stop; and it parks at its next lock taken
// with CountedLock (every lock of the thread and log code) at a moment it
// holds none of them, and is terminated there. A worker that does neither
// within kGraceMs is terminated wherever it stands: the last resort. That
// kill leaves behind whatever the worker held at that moment, and another
// thread that later needs it waits for ever: the heap's lock, the loader
// lock, the C run-time's stream and static-initialisation locks, locks of
// the owner's own code, and memory and handles. A parked worker holds none
// of the thread and log code's locks, but may hold locks of code that
// called into the logging from outside it. A worker set to cancel first
// (SetCancelFirst) gets kGraceMs of its blocking I/O cancelled, without
// being parked or killed, before that road begins.
// Any number of threads may stop the worker at once: one of them does the
// stop, the others return once it is done.
// Owners call StopThread before destroying the object: the destructor does
// not stop the thread. It drops the queued commands without OnDiscardCommand,
// and the handle owners among its members close the thread handle and both
// events, so a worker still running then loses them under its feet.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>

#include "base/Handles.h"

// Reserved command types; every other value is an ordinary command.
enum ThreadCommandType {
    CMD_QUIT = -1,
    CMD_TEST_ALIVE = -2,
    CMD_ALIVE_REPLY = -3,  // LParam: the replying CThreadTA
    CMD_TIMER = -4,        // LParam: the timer id
};

// Command flags. CF_AT_FRONT applies only when it is the whole flag word.
enum ThreadCommandFlag {
    CF_SIGNAL_DONE = 0x01,
    CF_POSTED = 0x02,  // added by PostCommand to every record
    CF_AT_FRONT = 0x08,
};

// Start flags.
enum ThreadStartFlag {
    TF_PUMP_MESSAGES = 0x01,
    TF_WAIT_INFINITE = 0x02,
    TF_UNSUPERVISED = 0x04,
    TF_NO_MANAGER = 0x08,  // with TF_UNSUPERVISED: do not start the manager
    TF_QUIET_QUEUE = 0x10,
};

enum ThreadState {
    TS_STOPPED = 0,
    TS_CREATED = 1,
    TS_STARTING = 2,
    TS_INITIALISING = 3,
    TS_INIT_FAILED = 4,
    TS_RUNNING = 5,
    TS_STOPPING = 6,
    TS_STOPPING_NOW = 7,
    TS_EXITING = 8,
};

// What the worker is doing now; read by the supervisor's status dump.
enum RunningStatus {
    RS_IDLE = 1,
    RS_COMMAND = 2,
    RS_DISPATCH = 3,
};

struct ThreadCommand {
    int CmdType;
    DWORD OwnerThread;  // id of the posting thread
    DWORD Flags;
    DWORD_PTR LParam;  // pointer-sized: a command may carry an object's address
    DWORD_PTR RParam;
};

class CThreadTA {
public:
    CThreadTA();

    // Creates the worker and returns once it runs its loop (true) or its
    // OnThreadInit failed (false). True at once when a thread exists.
    bool StartThread(DWORD flags);
    // Ends the worker: after the command in hand when immediate, else after
    // the commands posted to the front before the stop; the commands left
    // are discarded. A worker still running after timeoutMs gets kGraceMs
    // more and is then terminated, without OnThreadExit (see the top of this
    // file). Does nothing unless the worker runs. While another thread's
    // stop is under way, waits until that stop is done (however long it
    // takes), so on return the thread has ended.
    // Not for the worker itself, nor under a lock of the order at
    // queueLock_.
    void StopThread(bool immediate, DWORD timeoutMs);
    // How long a worker past its stop's time-out is given to end by itself
    // or to park before it is terminated wherever it stands.
    static const DWORD kGraceMs = 2000;
    // True once a stop has begun: a long command polls it and returns.
    bool StopRequested() const {
        const int state = state_;
        return state == TS_STOPPING || state == TS_STOPPING_NOW;
    }
    // Queues one command; false (and nothing queued) unless the worker is
    // initialising or running.
    bool PostCommand(int cmdType, DWORD_PTR lParam, DWORD_PTR rParam, DWORD flags);
    // Has the worker run OnIdle soon, as after a command, without queuing
    // one: it allocates nothing (the crash report wakes the logger's workers
    // so). False unless the worker is initialising or running.
    bool Wake();
    int GetCommandCount();

    DWORD GetThreadId() const { return threadId_; }
    int GetThreadState() const { return state_; }
    DWORD GetWaitTimeout() const { return waitTimeout_; }
    // Signalled after each command posted with CF_SIGNAL_DONE; null while
    // there is no thread.
    HANDLE GetCompletionEvent() const { return doneEvent_.get(); }

    // Written by the worker, read by any thread without a lock.
    std::atomic<int> Status;
    std::atomic<int> CmdType;
    std::atomic<DWORD_PTR> LParam;
    std::atomic<DWORD_PTR> RParam;
    std::atomic<DWORD> OwnerThread;

protected:
    virtual bool OnThreadInit();
    virtual void OnThreadExit();
    virtual void OnIdle();
    virtual void OnThreadTimer(DWORD timerId);
    virtual int OnCommand(const ThreadCommand& command);
    virtual void OnDiscardCommand(const ThreadCommand& command);

public:
    virtual ~CThreadTA();

protected:
    void SetWaitTimeout(DWORD ms) { waitTimeout_ = ms; }
    // For a worker that holds nothing while it waits, and waits only for
    // its own queue, a lock taken while it holds no other, and synchronous
    // I/O that CancelSynchronousIo ends (a write to a pipe): a stop past its time-out first only cancels that
    // I/O, for kGraceMs, so that it ends by itself. One still running then
    // stands in a wait that cancelling cannot end (a write that cannot be
    // cancelled, a lock another thread keeps) and goes the way of every
    // worker, parked or terminated. Set before StartThread.
    void SetCancelFirst() { cancelFirst_ = true; }

private:
    friend class CountedLock;
    CThreadTA(const CThreadTA&) = delete;
    CThreadTA& operator=(const CThreadTA&) = delete;

    static DWORD WINAPI ThreadRoutine(void* param);
    DWORD Run();
    void RunLoop();
    bool RunCycle();  // false ends the loop
    void PumpMessages();
    bool TakeHead(ThreadCommand& command);
    void PostQuit();
    void DiscardQueue();
    void ClearCurrentCommand();
    void CloseThreadAndEvents();
    // Past the stop's time-out: the grace period, then the last resort.
    void EndOverdueWorker();
    // On the worker, outside every counted lock: once a stop has asked for
    // its termination, it waits there for good, at a place safe to kill.
    void ParkIfAsked();

    Handle thread_;
    std::atomic<DWORD> threadId_;
    DWORD waitTimeout_;
    // A stop claims the object by moving it from TS_RUNNING to a stopping
    // state; only that stop moves it on to TS_STOPPED.
    std::atomic<int> state_;
    DWORD startFlags_;
    Handle doneEvent_;
    Handle postedEvent_;
    DWORD queueWarning_;
    std::deque<ThreadCommand> queue_;
    // The queue, the state test of a post and the events' lifetime.
    // The locks of the thread and log code in their order: a thread holding
    // one waits only for locks further down the list.
    //   1. ThreadTAManagerLock()
    //   2. the manager's registry lock or its timer lock (never both)
    //   3. the logger's creation lock
    //   4. a queue lock (never two)
    //   5. the logger's log lock
    CritSec queueLock_;
    // The counted locks the worker holds or waits for; the worker's own.
    std::atomic<LONG> heldLocks_;
    // Set once Run is done: the thread ends through the system's exit code.
    std::atomic<bool> leaving_;
    std::atomic<bool> killAsked_;  // by a stop past its time-out
    std::atomic<bool> parked_;     // by the worker, in ParkIfAsked
    bool cancelFirst_ = false;
};

// A scoped lock that a worker counts: from before the calling thread waits
// for the lock until after it has left it, the lock is in the thread's count
// of held locks (when the thread is a CThreadTA worker). The thread and log
// code take every lock this way; locks of other code are not counted. A
// worker whose stop is past its time-out parks when its count drops to 0 or
// before it rises from 0, and is terminated there (see the top of this
// file).
class CountedLock {
public:
    explicit CountedLock(CritSec& lock);
    ~CountedLock();

private:
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

    CritSec& lock_;
    CThreadTA* worker_;  // the calling thread's, or null
};
