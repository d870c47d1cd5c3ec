#include "thread/ThreadTA.h"

#include <cinttypes>

#include "log/Log.h"
#include "thread/ThreadTAManager.h"

namespace {

const DWORD kDefaultWaitMs = 20;
const DWORD kQueueWarning = 512;
const DWORD kStartPollMs = 10;

// Runs f on the manager, if there is one, under the manager's singleton
// lock: another thread's stop may otherwise destroy it in our hands.
template <typename F>
void WithManager(F f) {
    Lock lock(ThreadTAManagerLock());
    if (CThreadTAManager* manager = PeekThreadTAManager())
        f(manager);
}

bool IsManager(const CThreadTA* thread) {
    return thread == PeekThreadTAManager();
}

}  // namespace

CThreadTA::CThreadTA()
    : Status(0),
      CmdType(0),
      LParam(0),
      RParam(0),
      OwnerThread(0),
      threadId_(0),
      waitTimeout_(kDefaultWaitMs),
      state_(TS_CREATED),
      startFlags_(0),
      queueWarning_(kQueueWarning) {}

CThreadTA::~CThreadTA() {
    Lock lock(queueLock_);
    queue_.clear();
}

bool CThreadTA::OnThreadInit() {
    return true;
}
void CThreadTA::OnThreadExit() {}
void CThreadTA::OnIdle() {}
void CThreadTA::OnThreadTimer(DWORD) {}
int CThreadTA::OnCommand(const ThreadCommand&) {
    return 1;
}
void CThreadTA::OnDiscardCommand(const ThreadCommand&) {}

bool CThreadTA::StartThread(DWORD flags) {
    if (thread_)
        return true;

    const DWORD bothOff = TF_UNSUPERVISED | TF_NO_MANAGER;
    if ((flags & bothOff) != bothOff && !IsManager(this)) {
        Lock lock(ThreadTAManagerLock());
        GetThreadTAManager()->StartThread(0);
    }

    startFlags_ = flags;
    if (flags & TF_WAIT_INFINITE)
        waitTimeout_ = INFINITE;

    doneEvent_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    postedEvent_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!doneEvent_ || !postedEvent_) {
        doneEvent_.reset();
        postedEvent_.reset();
        CThreadTAManager::StopManagerIfIdle(this);
        return false;
    }

    state_ = TS_STARTING;
    DWORD id = 0;
    thread_.reset(CreateThread(nullptr, 0, &CThreadTA::ThreadRoutine, this, 0, &id));
    if (!thread_) {
        doneEvent_.reset();
        postedEvent_.reset();
        CThreadTAManager::StopManagerIfIdle(this);
        return false;
    }
    threadId_ = id;

    while (state_ == TS_STARTING || state_ == TS_INITIALISING)
        Sleep(kStartPollMs);

    if (state_ == TS_INIT_FAILED) {
        WaitForSingleObject(thread_.get(), INFINITE);
        CloseThreadAndEvents();
        CThreadTAManager::StopManagerIfIdle(this);
        return false;
    }

    if (!(flags & TF_UNSUPERVISED) && !IsManager(this)) {
        // The manager started above may have been released meanwhile by
        // another worker's stop; make sure the one we register with runs.
        Lock lock(ThreadTAManagerLock());
        CThreadTAManager* manager = GetThreadTAManager();
        manager->StartThread(0);
        manager->RegisterThread(this);
    }
    return true;
}

DWORD WINAPI CThreadTA::ThreadRoutine(void* param) {
    return static_cast<CThreadTA*>(param)->Run();
}

DWORD CThreadTA::Run() {
    const bool supervised = !(startFlags_ & TF_UNSUPERVISED) && !IsManager(this);
    state_ = TS_INITIALISING;
    if (!OnThreadInit()) {
        if (supervised)
            WithManager([this](CThreadTAManager* m) { m->UnregisterThread(this); });
        state_ = TS_INIT_FAILED;
        return 0xFFFFFFFF;
    }
    RunLoop();
    state_ = TS_EXITING;
    DiscardQueue();
    OnThreadExit();
    if (supervised)
        WithManager([this](CThreadTAManager* m) { m->UnregisterThread(this); });
    return 0;
}

void CThreadTA::ClearCurrentCommand() {
    CmdType = 0;
    LParam = 0;
    RParam = 0;
    OwnerThread = 0;
}

void CThreadTA::RunLoop() {
    state_ = TS_RUNNING;
    while (RunCycle()) {
        if (startFlags_ & TF_PUMP_MESSAGES)
            PumpMessages();
        Status = RS_IDLE;
        ClearCurrentCommand();
        OnIdle();
    }
}

bool CThreadTA::TakeHead(ThreadCommand& command) {
    Lock lock(queueLock_);
    if (queue_.empty())
        return false;
    command = queue_.front();
    queue_.pop_front();
    return true;
}

bool CThreadTA::RunCycle() {
    DWORD wait = WaitForSingleObject(postedEvent_.get(), waitTimeout_);
    Status = RS_DISPATCH;
    ClearCurrentCommand();
    if (wait == WAIT_TIMEOUT)
        return true;

    ThreadCommand command;
    while (TakeHead(command)) {
        Status = RS_COMMAND;
        CmdType = command.CmdType;
        LParam = command.LParam;
        RParam = command.RParam;
        OwnerThread = command.OwnerThread;

        if (command.CmdType == CMD_QUIT)
            return false;
        if (command.CmdType == CMD_TIMER) {
            OnThreadTimer(static_cast<DWORD>(command.LParam));
        } else if (command.CmdType == CMD_TEST_ALIVE) {
            WithManager([this](CThreadTAManager* m) {
                m->PostCommand(CMD_ALIVE_REPLY, reinterpret_cast<DWORD_PTR>(this), 0, CF_AT_FRONT);
            });
        } else {
            OnCommand(command);
        }
        if (command.Flags & CF_SIGNAL_DONE)
            SetEvent(doneEvent_.get());
        if (state_ == TS_STOPPING_NOW)
            return false;
    }
    return true;
}

void CThreadTA::PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool CThreadTA::PostCommand(int cmdType, DWORD_PTR lParam, DWORD_PTR rParam, DWORD flags) {
    ThreadCommand command;
    command.CmdType = cmdType;
    command.OwnerThread = GetCurrentThreadId();
    command.Flags = flags | CF_POSTED;
    command.LParam = lParam;
    command.RParam = rParam;

    size_t count = 0;
    {
        // The state test and the signal share the lock with StopThread's
        // discard and close, so a racing post is either discarded or refused,
        // never left behind nor signalled on a closed event.
        Lock lock(queueLock_);
        int state = state_;
        if (state != TS_RUNNING && state != TS_INITIALISING)
            return false;
        if (flags == CF_AT_FRONT)
            queue_.push_front(command);
        else
            queue_.push_back(command);
        count = queue_.size();
        SetEvent(postedEvent_.get());
    }
    if (count > queueWarning_ && !(startFlags_ & TF_QUIET_QUEUE)) {
        LogMessage(LOG_WARNING, "Thread[%d] PostCommand MoreCmdCount=%d CurrentCmd=%d pL=%" PRIdPTR
                   " pR=%" PRIdPTR ".",
                   static_cast<int>(threadId_.load()), static_cast<int>(count), cmdType,
                   static_cast<intptr_t>(lParam), static_cast<intptr_t>(rParam));
    }
    return true;
}

int CThreadTA::GetCommandCount() {
    Lock lock(queueLock_);
    return static_cast<int>(queue_.size());
}

void CThreadTA::DiscardQueue() {
    Lock lock(queueLock_);
    for (const ThreadCommand& command : queue_)
        OnDiscardCommand(command);
    queue_.clear();
}

void CThreadTA::CloseThreadAndEvents() {
    Lock lock(queueLock_);
    thread_.reset();
    threadId_ = 0;
    postedEvent_.reset();
    doneEvent_.reset();
}

void CThreadTA::StopThread(bool immediate, DWORD timeoutMs) {
    if (state_ != TS_RUNNING)
        return;
    const bool supervised = !(startFlags_ & TF_UNSUPERVISED);
    WithManager([this, supervised](CThreadTAManager* m) {
        if (supervised)
            m->UnregisterThread(this);
        m->RemoveThreadTimers(this);
    });

    PostCommand(CMD_QUIT, 0, 0, CF_AT_FRONT);
    state_ = immediate ? TS_STOPPING_NOW : TS_STOPPING;

    WaitForSingleObject(thread_.get(), timeoutMs);
    DWORD exitCode = 0;
    if (GetExitCodeThread(thread_.get(), &exitCode) && exitCode == STILL_ACTIVE) {
        TerminateThread(thread_.get(), 0xFFFFFFFF);
        // Termination is asynchronous; the queue must not be touched by a
        // dying worker while we discard it.
        WaitForSingleObject(thread_.get(), INFINITE);
    }
    DiscardQueue();
    CloseThreadAndEvents();
    state_ = TS_STOPPED;
    CThreadTAManager::StopManagerIfIdle(this);
}
