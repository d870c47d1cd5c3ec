#include "thread/ThreadTAManager.h"

#include <atomic>

#include "base/ByteString.h"
#include "log/Log.h"

namespace {

std::atomic<CThreadTAManager*> g_manager(nullptr);
CritSec g_managerLock;
std::atomic<DWORD> g_sweepPeriod(CThreadTAManager::kSweepPeriodMs);
std::atomic<CThreadTAManager::TickSource> g_tickSource(&GetTickCount);

const DWORD kDebugFromCount = 6;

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
    Lock lock(g_managerLock);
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
    Lock lock(g_managerLock);
    if (CThreadTAManager* manager = g_manager.load()) {
        delete manager;
        g_manager.store(nullptr);
    }
}

void CThreadTAManager::SetSweepPeriod(DWORD ms) {
    g_sweepPeriod = ms;
}

void CThreadTAManager::SetTickSource(TickSource source) {
    g_tickSource = source ? source : &GetTickCount;
}

CThreadTAManager::CThreadTAManager() : lastTestTick_(Tick()) {
    SetWaitTimeout(kWaitMs);
}

CThreadTAManager::~CThreadTAManager() {
    {
        Lock lock(timerLock_);
        for (auto& table : timers_) {
            for (auto& timer : *table.second)
                delete timer.second;
            delete table.second;
        }
        timers_.clear();
    }
    Lock lock(registryLock_);
    for (auto& entry : registry_)
        delete entry.second;
    registry_.clear();
}

void CThreadTAManager::RegisterThread(CThreadTA* thread) {
    Lock lock(registryLock_);
    if (thread == this || registry_.count(thread))
        return;
    registry_[thread] = new AliveEntry{thread, this, 0};
}

void CThreadTAManager::UnregisterThread(CThreadTA* thread) {
    Lock lock(registryLock_);
    auto it = registry_.find(thread);
    if (thread == this || it == registry_.end())
        return;
    delete it->second;
    registry_.erase(it);
}

void CThreadTAManager::RemoveThreadTimers(CThreadTA* thread) {
    Lock lock(timerLock_);
    auto it = timers_.find(thread);
    if (it == timers_.end())
        return;
    for (auto& timer : *it->second)
        delete timer.second;
    delete it->second;
    timers_.erase(it);
}

void CThreadTAManager::SetThreadTimer(CThreadTA* thread, DWORD timerId, DWORD intervalMs) {
    Lock lock(timerLock_);
    std::map<DWORD, TimerEntry*>*& table = timers_[thread];
    if (!table)
        table = new std::map<DWORD, TimerEntry*>();
    TimerEntry*& entry = (*table)[timerId];
    if (!entry)
        entry = new TimerEntry();
    entry->interval = intervalMs;
    entry->lastExpiry = Tick();
}

bool CThreadTAManager::IsIdle() {
    {
        Lock lock(registryLock_);
        if (!registry_.empty())
            return false;
    }
    Lock lock(timerLock_);
    return timers_.empty();
}

void CThreadTAManager::StopManagerIfIdle(CThreadTA* caller) {
    // Held throughout, so that a worker starting or stopping on another
    // thread never uses a manager we are destroying.
    Lock lock(g_managerLock);
    CThreadTAManager* manager = g_manager.load();
    if (!manager || caller == manager)
        return;
    if (!manager->IsIdle())
        return;
    manager->StopThread(true, INFINITE);
    ReleaseThreadTAManager();
}

void CThreadTAManager::OnIdle() {
    DWORD now = Tick();
    // Unsigned difference: a wrap of the tick counter does not disturb it.
    if (now - lastTestTick_ > g_sweepPeriod.load()) {
        {
            Lock lock(registryLock_);
            for (auto& entry : registry_)
                DoTestAlive(*entry.second);
        }
        lastTestTick_ = Tick();
    }
    TimerSweep(now);
}

void CThreadTAManager::DoTestAlive(AliveEntry& entry) {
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
    entry.manager->DumpRunningStatus();
    LogMessage(LOG_ERROR,
               "CThreadTA ThreadId[%d] ProcessExpireThread. TerminateProcess "
               "ERROR_THREAD_WAS_SUSPENDED.",
               static_cast<int>(entry.thread->GetThreadId()));
    TerminateProcess(GetCurrentProcess(), 0xFFFFFFFF);
}

int CThreadTAManager::OnCommand(const ThreadCommand& command) {
    if (command.CmdType == CMD_ALIVE_REPLY) {
        Lock lock(registryLock_);
        auto it = registry_.find(reinterpret_cast<CThreadTA*>(command.LParam));
        if (it != registry_.end())
            it->second->TimeoutCount = 0;
    }
    return 1;
}

void CThreadTAManager::DumpRunningStatus() {
    Lock lock(registryLock_);
    for (auto& entry : registry_) {
        CThreadTA* thread = entry.second->thread;
        LogMessage(LOG_TRACE, "DumpRunningStatus Thread=%d.", static_cast<int>(thread->GetThreadId()));
        LogMessage(LOG_DEBUG,
                   "Status=%d, CmdType=%d, LParam=%0" LORN_PTR_DIGITS PRIxPTR
                   ", RParam=%0" LORN_PTR_DIGITS PRIxPTR ", OwnerThread=%04x",
                   thread->Status.load(), thread->CmdType.load(),
                   static_cast<uintptr_t>(thread->LParam.load()),
                   static_cast<uintptr_t>(thread->RParam.load()),
                   static_cast<unsigned>(thread->OwnerThread.load()));
    }
}

void CThreadTAManager::TimerSweep(DWORD now) {
    Lock lock(timerLock_);
    for (auto& table : timers_) {
        for (auto& timer : *table.second) {
            TimerEntry* entry = timer.second;
            if (now - entry->lastExpiry > entry->interval) {
                table.first->PostCommand(CMD_TIMER, timer.first, 0, CF_AT_FRONT);
                entry->lastExpiry = now;
            }
        }
    }
}
