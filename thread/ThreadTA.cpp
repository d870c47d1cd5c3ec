#include "thread/ThreadTA.h"

#include <cinttypes>

#include "log/Log.h"
#include "thread/ThreadTAManager.h"

namespace {

const DWORD kDefaultWaitMs = 20;
const DWORD kQueueWarning = 512;
const DWORD kStartPollMs = 10;
const DWORD kStopPollMs = 1;
// How often the grace period cancels the worker's blocking I/O and looks
// whether it has ended or parked.
const DWORD kGraceSliceMs = 10;

// The thread-local slot that names the CThreadTA a worker thread runs; taken
// during static initialisation, before any thread can start.
const DWORD g_workerSlot = TlsAlloc();

DWORD WorkerSlot() {
    return g_workerSlot;
}

// The CThreadTA whose worker is the calling thread, or null.
CThreadTA* CurrentWorker() {
    const DWORD slot = WorkerSlot();
    if (slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    // TlsGetValue clears the last-error code, which a caller about to log
    // or post may still mean to read.
    const DWORD error = GetLastError();
    CThreadTA* worker = static_cast<CThreadTA*>(TlsGetValue(slot));
    SetLastError(error);
    return worker;
}

// CancelSynchronousIo, looked up once: a worker blocked in a synchronous
// read or write (a pipe nobody reads) gets back to its own code with the
// call failed. Null where the system lacks it.
typedef BOOL(WINAPI* CancelIoFn)(HANDLE thread);
const CancelIoFn g_cancelBlockingIo = reinterpret_cast<CancelIoFn>(reinterpret_cast<void*>(
    GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));

CancelIoFn CancelBlockingIo() {
    return g_cancelBlockingIo;
}

// Runs f on the manager, if there is one, under the manager's singleton
// lock: another thread's stop may otherwise destroy it in our hands.
template <typename F>
void WithManager(F f) {
    CountedLock lock(ThreadTAManagerLock());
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
      queueWarning_(kQueueWarning),
      heldLocks_(0),
      leaving_(false),
      killAsked_(false),
      parked_(false) {}

CThreadTA::~CThreadTA() {
    CountedLock lock(queueLock_);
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
        CountedLock lock(ThreadTAManagerLock());
        GetThreadTAManager()->StartThread(0);
    }

    startFlags_ = flags;
    leaving_ = false;
    killAsked_ = false;
    parked_ = false;
    if (flags & TF_WAIT_INFINITE)
        waitTimeout_ = INFINITE;

    // Only a start that may have started the manager stops it again on
    // failure: the logger starts its workers under its creation lock, and a
    // thread holding the manager lock may log.
    const bool usesManager = (flags & bothOff) != bothOff;
    doneEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    postedEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!doneEvent_ || !postedEvent_) {
        doneEvent_.reset();
        postedEvent_.reset();
        if (usesManager)
            CThreadTAManager::StopManagerIfIdle(this);
        return false;
    }

    state_ = TS_STARTING;
    DWORD id = 0;
    thread_.reset(CreateThread(nullptr, 0, &CThreadTA::ThreadRoutine, this, 0, &id));
    if (!thread_) {
        doneEvent_.reset();
        postedEvent_.reset();
        if (usesManager)
            CThreadTAManager::StopManagerIfIdle(this);
        return false;
    }
    threadId_ = id;

    while (state_ == TS_STARTING || state_ == TS_INITIALISING)
        Sleep(kStartPollMs);

    if (state_ == TS_INIT_FAILED) {
        WaitForSingleObject(thread_.get(), INFINITE);
        CloseThreadAndEvents();
        if (usesManager)
            CThreadTAManager::StopManagerIfIdle(this);
        return false;
    }

    if (!(flags & TF_UNSUPERVISED) && !IsManager(this)) {
        // The manager started above may have been released meanwhile by
        // another worker's stop; make sure the one we register with runs.
        CountedLock lock(ThreadTAManagerLock());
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
    TlsSetValue(WorkerSlot(), this);
    const bool supervised = !(startFlags_ & TF_UNSUPERVISED) && !IsManager(this);
    state_ = TS_INITIALISING;
    if (!OnThreadInit()) {
        if (supervised)
            WithManager([this](CThreadTAManager* m) { m->UnregisterThread(this); });
        TlsSetValue(WorkerSlot(), nullptr);
        leaving_ = true;
        state_ = TS_INIT_FAILED;
        return 0xFFFFFFFF;
    }
    RunLoop();
    // A quit of its own; under a stop the state belongs to the stopping thread.
    int running = TS_RUNNING;
    state_.compare_exchange_strong(running, TS_EXITING);
    DiscardQueue();
    OnThreadExit();
    if (supervised)
        WithManager([this](CThreadTAManager* m) { m->UnregisterThread(this); });
    TlsSetValue(WorkerSlot(), nullptr);
    leaving_ = true;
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
    CountedLock lock(queueLock_);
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
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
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
        CountedLock lock(queueLock_);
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

bool CThreadTA::Wake() {
    // The state test and the signal under the queue lock, as for a post.
    CountedLock lock(queueLock_);
    const int state = state_;
    if (state != TS_RUNNING && state != TS_INITIALISING)
        return false;
    SetEvent(postedEvent_.get());
    return true;
}

int CThreadTA::GetCommandCount() {
    CountedLock lock(queueLock_);
    return static_cast<int>(queue_.size());
}

// Posts the quit of a stop, which owns the state by now and so is past the
// state test of PostCommand.
void CThreadTA::PostQuit() {
    ThreadCommand quit;
    quit.CmdType = CMD_QUIT;
    quit.OwnerThread = GetCurrentThreadId();
    quit.Flags = CF_AT_FRONT | CF_POSTED;
    quit.LParam = 0;
    quit.RParam = 0;
    CountedLock lock(queueLock_);
    queue_.push_front(quit);
    SetEvent(postedEvent_.get());
}

void CThreadTA::DiscardQueue() {
    // The state refuses posts by now. The handler runs outside the lock:
    // it is the owner's code, which may post elsewhere or log.
    std::deque<ThreadCommand> discarded;
    {
        CountedLock lock(queueLock_);
        discarded.swap(queue_);
    }
    for (const ThreadCommand& command : discarded)
        OnDiscardCommand(command);
}

void CThreadTA::CloseThreadAndEvents() {
    CountedLock lock(queueLock_);
    thread_.reset();
    threadId_ = 0;
    postedEvent_.reset();
    doneEvent_.reset();
}

void CThreadTA::StopThread(bool immediate, DWORD timeoutMs) {
    int state = TS_RUNNING;
    if (!state_.compare_exchange_strong(state, immediate ? TS_STOPPING_NOW : TS_STOPPING)) {
        // Another thread's stop: it alone touches the handles, and moves the
        // state on only when the thread has ended and they are closed.
        while (state == TS_STOPPING || state == TS_STOPPING_NOW) {
            Sleep(kStopPollMs);
            state = state_;
        }
        return;
    }
    const bool supervised = !(startFlags_ & TF_UNSUPERVISED);
    WithManager([this, supervised](CThreadTAManager* m) {
        if (supervised)
            m->UnregisterThread(this);
        m->RemoveThreadTimers(this);
    });

    PostQuit();
    if (WaitForSingleObject(thread_.get(), timeoutMs) == WAIT_TIMEOUT)
        EndOverdueWorker();
    DiscardQueue();
    CloseThreadAndEvents();
    state_ = TS_STOPPED;
    CThreadTAManager::StopManagerIfIdle(this);
}

// A worker that cancels first gets kGraceMs of its blocking I/O cancelled
// each slice and nothing else, and ends by itself or not. Then the worker
// is asked to die; for kGraceMs it may still end by itself, its
// blocking I/O cancelled each slice so that it can, or park (see
// ParkIfAsked). A parked worker, and after kGraceMs any worker, is
// terminated. It is suspended first and seen stopped (GetThreadContext
// returns only then), since a terminated thread's handle may be signalled
// before the thread has stopped running. While it is suspended this thread
// takes no lock and allocates nothing: the worker may hold the heap's lock
// or the loader's.
void CThreadTA::EndOverdueWorker() {
    HANDLE thread = thread_.get();
    const CancelIoFn cancel = CancelBlockingIo();
    DWORD start = GetTickCount();
    if (cancelFirst_ && cancel) {
        do {
            cancel(thread);
            if (WaitForSingleObject(thread, kGraceSliceMs) == WAIT_OBJECT_0)
                return;
        } while (GetTickCount() - start < kGraceMs);
        start = GetTickCount();
    }
    killAsked_ = true;
    while (!parked_ && !leaving_ && GetTickCount() - start < kGraceMs) {
        if (cancel)
            cancel(thread);
        if (WaitForSingleObject(thread, kGraceSliceMs) == WAIT_OBJECT_0)
            return;
    }
    const bool suspended = SuspendThread(thread) != static_cast<DWORD>(-1);
    if (suspended) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread, &context);
    }
    if (leaving_) {
        // Past Run, maybe in the system's thread-exit code under the loader
        // lock: it ends by itself.
        if (suspended)
            ResumeThread(thread);
    } else {
        TerminateThread(thread, 0xFFFFFFFF);
    }
    WaitForSingleObject(thread, INFINITE);
}

void CThreadTA::ParkIfAsked() {
    if (!killAsked_)
        return;
    parked_ = true;
    for (;;)
        Sleep(INFINITE);
}

CountedLock::CountedLock(CritSec& lock) : lock_(lock), worker_(CurrentWorker()) {
    // Only the worker reads and writes its own count.
    if (worker_) {
        const LONG held = worker_->heldLocks_.load(std::memory_order_relaxed);
        if (held == 0)
            worker_->ParkIfAsked();
        worker_->heldLocks_.store(held + 1, std::memory_order_relaxed);
    }
    lock_.Enter();
}

CountedLock::~CountedLock() {
    lock_.Leave();
    if (worker_) {
        const LONG held = worker_->heldLocks_.load(std::memory_order_relaxed) - 1;
        worker_->heldLocks_.store(held, std::memory_order_relaxed);
        if (held == 0)
            worker_->ParkIfAsked();
    }
}
