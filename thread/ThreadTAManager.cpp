/*
 * Keeps one process-wide supervisor object behind an atomic pointer and supervises the workers
 * that register with it. In OnIdle it pings every registered worker once per sweep period through
 * the worker's own queue. DoTestAlive counts the pings left unanswered, and a CMD_ALIVE_REPLY in
 * OnCommand resets that count. Once the count passes kHungLimit, every worker's status is logged
 * and the process is terminated. Per-worker timers are swept on every OnIdle pass. The registry
 * and the timer tables each have their own lock, and neither lock is ever taken while the other is
 * held.
 */
#include "thread/ThreadTAManager.h"

#include <atomic>

#include "base/ByteString.h"
#include "log/Log.h"

namespace {

// Atomic so that PeekThreadTAManager and the fast path of GetThreadTAManager can read it without
// taking g_managerLock.
std::atomic<CThreadTAManager*> g_manager(nullptr);
CritSec g_managerLock;
// OnIdle reads this on every pass, so a new value takes effect on the manager's next idle pass.
std::atomic<DWORD> g_sweepPeriod(CThreadTAManager::kSweepPeriodMs);
std::atomic<CThreadTAManager::TickSource> g_tickSource(&GetTickCount);

// From the sixth unanswered ping on, DoTestAlive also logs each ping at debug level.
const DWORD kDebugFromCount = 6;
// How long the lines before a hang's termination may take to reach the file
// and the standard output.
const DWORD kFlushWaitMs = 1000;

// Every tick goes through this pointer, so a source installed by SetTickSource drives both the
// sweep and the timers.
DWORD Tick() {
    return g_tickSource.load()();
}

}  // namespace

CritSec& ThreadTAManagerLock() {
    return g_managerLock;
}

CThreadTAManager* PeekThreadTAManager() {
    return g_manager.load();
}

CThreadTAManager* GetThreadTAManager() {
    CThreadTAManager* manager = g_manager.load();
    if (manager)
        return manager;
    // Second load under the lock: two callers that both saw null on the fast path still create
    // only one manager.
    CountedLock lock(g_managerLock);
    manager = g_manager.load();
    if (!manager) {
        manager = new CThreadTAManager();
        g_manager.store(manager);
    }
    return manager;
}

void ReleaseThreadTAManager() {
    if (!g_manager.load())
        return;
    CountedLock lock(g_managerLock);
    // The unlocked check above is only a shortcut; the delete and the reset happen under the lock.
    if (CThreadTAManager* manager = g_manager.load()) {
        delete manager;
        g_manager.store(nullptr);
    }
}

void CThreadTAManager::SetSweepPeriod(DWORD ms) {
    g_sweepPeriod = ms;
}

void CThreadTAManager::SetTickSource(TickSource source) {
    // Passing null restores GetTickCount.
    g_tickSource = source ? source : &GetTickCount;
}

// Starting lastTestTick_ at the current tick puts the first ping one full sweep period after
// construction.
CThreadTAManager::CThreadTAManager() : lastTestTick_(Tick()) {
    SetWaitTimeout(kWaitMs);
}

CThreadTAManager::~CThreadTAManager() {
    {
        CountedLock lock(timerLock_);
        for (auto& table : timers_) {
            for (auto& timer : *table.second)
                delete timer.second;
            delete table.second;
        }
        timers_.clear();
    }
    CountedLock lock(registryLock_);
    for (auto& entry : registry_)
        delete entry.second;
    registry_.clear();
}

void CThreadTAManager::RegisterThread(CThreadTA* thread) {
    CountedLock lock(registryLock_);
    // The manager never registers itself, so it never pings itself. A second registration is
    // ignored and keeps the existing count.
    if (thread == this || registry_.count(thread))
        return;
    registry_[thread] = new AliveEntry{thread, this, 0};
}

void CThreadTAManager::UnregisterThread(CThreadTA* thread) {
    CountedLock lock(registryLock_);
    auto it = registry_.find(thread);
    if (thread == this || it == registry_.end())
        return;
    delete it->second;
    registry_.erase(it);
}

void CThreadTAManager::RemoveThreadTimers(CThreadTA* thread) {
    CountedLock lock(timerLock_);
    auto it = timers_.find(thread);
    if (it == timers_.end())
        return;
    for (auto& timer : *it->second)
        delete timer.second;
    delete it->second;
    timers_.erase(it);
}

void CThreadTAManager::SetThreadTimer(CThreadTA* thread, DWORD timerId, DWORD intervalMs) {
    CountedLock lock(timerLock_);
    // operator[] inserts a null table for a new worker, so the table is allocated only once. The
    // same holds for the entry below.
    std::map<DWORD, TimerEntry*>*& table = timers_[thread];
    if (!table)
        table = new std::map<DWORD, TimerEntry*>();
    TimerEntry*& entry = (*table)[timerId];
    if (!entry)
        entry = new TimerEntry();
    entry->interval = intervalMs;
    // Setting the timer again restarts it, so the next CMD_TIMER comes one interval after this
    // call.
    entry->lastExpiry = Tick();
}

// The two locks are taken one after the other and never nested, as the header requires.
bool CThreadTAManager::IsIdle() {
    {
        CountedLock lock(registryLock_);
        if (!registry_.empty())
            return false;
    }
    CountedLock lock(timerLock_);
    return timers_.empty();
}

void CThreadTAManager::StopManagerIfIdle(CThreadTA* caller) {
    // Held throughout, so that a worker starting or stopping on another
    // thread never uses a manager we are destroying.
    CountedLock lock(g_managerLock);
    CThreadTAManager* manager = g_manager.load();
    if (!manager || caller == manager)
        return;
    if (!manager->IsIdle())
        return;
    // The manager's thread is stopped with no time limit before the object is deleted.
    manager->StopThread(true, INFINITE);
    ReleaseThreadTAManager();
}

void CThreadTAManager::OnIdle() {
    DWORD now = Tick();
    // Unsigned difference: a wrap of the tick counter does not disturb it.
    if (now - lastTestTick_ > g_sweepPeriod.load()) {
        {
            CountedLock lock(registryLock_);
            for (auto& entry : registry_)
                DoTestAlive(*entry.second);
        }
        // The period is counted from the end of the pings, not from now.
        lastTestTick_ = Tick();
    }
    // Timers are swept on every pass, using the tick taken before any pings.
    TimerSweep(now);
}

void CThreadTAManager::DoTestAlive(AliveEntry& entry) {
    // The count rises before the check. With kHungLimit at 10, the eleventh sweep without a reply
    // ends the process instead of sending a ping.
    ++entry.TimeoutCount;
    if (entry.TimeoutCount > kHungLimit) {
        ProcessExpireThread(entry);
        return;
    }
    entry.thread->PostCommand(CMD_TEST_ALIVE, 0, 0, 0);
    if (entry.TimeoutCount >= kDebugFromCount) {
        LogMessage(LOG_DEBUG, "CThreadTA ThreadId[%d] DoTestAlive Found TimeoutCount=%d CmdCount=%d",
                   static_cast<int>(entry.thread->GetThreadId()),
                   static_cast<int>(entry.TimeoutCount), entry.thread->GetCommandCount());
    }
}

void CThreadTAManager::ProcessExpireThread(AliveEntry& entry) {
    // Called from OnIdle's sweep, so every worker's status is written before the process dies.
    entry.manager->DumpRunningStatus();
    LogMessage(LOG_ERROR,
               "CThreadTA ThreadId[%d] ProcessExpireThread. TerminateProcess "
               "ERROR_THREAD_WAS_SUSPENDED.",
               static_cast<int>(entry.thread->GetThreadId()));
    // What was just logged is all anyone learns of the hang.
    LogFlush(kFlushWaitMs);
    // Nothing after this call runs.
    TerminateProcess(GetCurrentProcess(), 0xFFFFFFFF);
}

int CThreadTAManager::OnCommand(const ThreadCommand& command) {
    if (command.CmdType == CMD_ALIVE_REPLY) {
        CountedLock lock(registryLock_);
        // LParam carries the replying worker's pointer. A pointer that is not registered is
        // ignored.
        auto it = registry_.find(reinterpret_cast<CThreadTA*>(command.LParam));
        if (it != registry_.end())
            it->second->TimeoutCount = 0;
    }
    return 1;
}

void CThreadTAManager::DumpRunningStatus() {
    CountedLock lock(registryLock_);
    for (auto& entry : registry_) {
        CThreadTA* thread = entry.second->thread;
        LogMessage(LOG_TRACE, "DumpRunningStatus Thread=%d.", static_cast<int>(thread->GetThreadId()));
        LogMessage(LOG_DEBUG,
                   "Status=%d, CmdType=%d, LParam=%s, RParam=%s, OwnerThread=%04x",
                   thread->Status.load(), thread->CmdType.load(),
                   PointerHex(static_cast<uintptr_t>(thread->LParam.load()), true).text,
                   PointerHex(static_cast<uintptr_t>(thread->RParam.load()), true).text,
                   static_cast<unsigned>(thread->OwnerThread.load()));
    }
}

void CThreadTAManager::TimerSweep(DWORD now) {
    CountedLock lock(timerLock_);
    for (auto& table : timers_) {
        for (auto& timer : *table.second) {
            TimerEntry* entry = timer.second;
            // Strict comparison: with interval 1000 and lastExpiry 5000, the timer fires once now
            // reaches 6001. lastExpiry then becomes now, so a late pass pushes every later firing
            // back.
            if (now - entry->lastExpiry > entry->interval) {
                // Put at the front of the queue, so the timer command runs before commands already
                // waiting.
                table.first->PostCommand(CMD_TIMER, timer.first, 0, CF_AT_FRONT);
                entry->lastExpiry = now;
            }
        }
    }
}
