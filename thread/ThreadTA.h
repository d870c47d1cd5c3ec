// CThreadTA: an object that owns one worker thread fed by a queue of small
// command records. Any thread may post; the worker takes the queued commands
// in order, hands each to OnCommand, then runs OnIdle and waits again.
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
    // the commands posted to the front before the stop. A worker still
    // running after timeoutMs is terminated.
    void StopThread(bool immediate, DWORD timeoutMs);
    // Queues one command; false (and nothing queued) unless the worker is
    // initialising or running.
    bool PostCommand(int cmdType, DWORD_PTR lParam, DWORD_PTR rParam, DWORD flags);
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

private:
    CThreadTA(const CThreadTA&) = delete;
    CThreadTA& operator=(const CThreadTA&) = delete;

    static DWORD WINAPI ThreadRoutine(void* param);
    DWORD Run();
    void RunLoop();
    bool RunCycle();  // false ends the loop
    void PumpMessages();
    bool TakeHead(ThreadCommand& command);
    void DiscardQueue();
    void ClearCurrentCommand();
    void CloseThreadAndEvents();

    Handle thread_;
    std::atomic<DWORD> threadId_;
    DWORD waitTimeout_;
    std::atomic<int> state_;
    DWORD startFlags_;
    Handle doneEvent_;
    Handle postedEvent_;
    DWORD queueWarning_;
    std::deque<ThreadCommand> queue_;
    CritSec queueLock_;
};
