// CThreadTAManager: the process-wide liveness supervisor. It runs only while
// a supervised worker exists. Every sweep it pings each registered worker
// through the worker's own queue; a worker that has answered none of the
// pings of ten sweeps when the eleventh comes is taken to be hung: the
// status of every worker is logged, the logger is given a moment to put the
// lines into the file and on the standard output, and the whole process is
// terminated with exit code 0xFFFFFFFF.
#pragma once

#include <windows.h>

#include <map>

#include "base/Handles.h"
#include "thread/ThreadTA.h"

class CThreadTAManager;

struct AliveEntry {
    CThreadTA* thread;
    CThreadTAManager* manager;
    DWORD TimeoutCount;  // consecutive pings without an answer
};

struct TimerEntry {
    DWORD interval;    // ms
    DWORD lastExpiry;  // tick count
};

class CThreadTAManager : public CThreadTA {
public:
    // Product values.
    static const DWORD kSweepPeriodMs = 8000;
    static const DWORD kWaitMs = 10;
    static const DWORD kHungLimit = 10;  // counts above this end the process

    CThreadTAManager();
    ~CThreadTAManager() override;

    void RegisterThread(CThreadTA* thread);
    void UnregisterThread(CThreadTA* thread);
    void RemoveThreadTimers(CThreadTA* thread);
    // Turns into a CMD_TIMER to the worker every intervalMs; replaces a timer
    // of the same id.
    void SetThreadTimer(CThreadTA* thread, DWORD timerId, DWORD intervalMs);

    // Stops and destroys the manager when nothing is registered any more.
    static void StopManagerIfIdle(CThreadTA* caller);

    virtual void DumpRunningStatus();

    // Tests shorten the sweep period and drive the clock; the product keeps
    // 8000 ms and GetTickCount.
    static void SetSweepPeriod(DWORD ms);
    typedef DWORD(WINAPI* TickSource)();
    static void SetTickSource(TickSource source);

protected:
    void OnIdle() override;
    int OnCommand(const ThreadCommand& command) override;

private:
    void DoTestAlive(AliveEntry& entry);
    void ProcessExpireThread(AliveEntry& entry);
    void TimerSweep(DWORD now);
    bool IsIdle();

    // Held while posting to a worker and logging (see the lock order in
    // ThreadTA.h); neither is taken under the other.
    CritSec registryLock_;
    std::map<CThreadTA*, AliveEntry*> registry_;
    CritSec timerLock_;
    std::map<CThreadTA*, std::map<DWORD, TimerEntry*>*> timers_;
    DWORD lastTestTick_;
};

// Returns the manager, creating the object (not its thread) on first use.
CThreadTAManager* GetThreadTAManager();
// The manager if one exists, else null; never creates one.
CThreadTAManager* PeekThreadTAManager();
void ReleaseThreadTAManager();
// Held while a worker uses the manager on its start and stop road, so that
// another thread's stop cannot destroy the manager meanwhile.
CritSec& ThreadTAManagerLock();
