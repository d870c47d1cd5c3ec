#include "base/FaultGuard.h"

#include <malloc.h>

// Declared again so that the compiler treats the capture as it treats
// setjmp: the capture returns a second time when an exception resumes
// there, so nothing may be kept in a register across it.
extern "C" NTSYSAPI __attribute__((returns_twice)) VOID NTAPI RtlCaptureContext(PCONTEXT context);

namespace {

// One guarded call, on the stack of RunFaultGuarded. Only its own thread
// touches it: the handler runs on the thread that raised the exception.
struct GuardRecord {
    CONTEXT resume;            // the registers just after the capture
    void* exceptionList;       // the thread's exception list at the capture
    volatile LONG caught;      // set by the handler; the call is then over
    volatile DWORD code;       // the exception's code, once caught
    // What the thread had before the call and gets back after a catch.
    unsigned short x87Control;
    DWORD mxcsr;               // 0 without SSE
    HANDLE token;              // the impersonation token; null: none
};

// The head of the thread's exception list: NT_TIB.ExceptionList, at the
// start of the thread's TEB. Through asm: GCC warns about the array bounds
// of the header's __readfsdword.
void* ExceptionListHead() {
    void* head;
#if defined(__x86_64__)
    __asm__ __volatile__("movq %%gs:0, %0" : "=r"(head) : : "memory");
#else
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
#endif
    return head;
}

void SetExceptionListHead(void* head) {
#if defined(__x86_64__)
    __asm__ __volatile__("movq %0, %%gs:0" : : "r"(head) : "memory");
#else
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
#endif
}

bool HasSse() {
#if defined(__x86_64__)
    return true;
#else
    return IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != FALSE;
#endif
}

// The floating-point control words, which the calling conventions keep
// across a call, and the impersonation token: cheap to put back, and wrong
// for every later call when left as a caught call set them.
void SaveThreadState(GuardRecord& guard) {
    __asm__ __volatile__("fnstcw %0" : "=m"(guard.x87Control));
    if (HasSse())
        __asm__ __volatile__("stmxcsr %0" : "=m"(guard.mxcsr));
    const DWORD lastError = GetLastError();
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &guard.token))
        guard.token = nullptr;
    SetLastError(lastError);
}

void RestoreThreadState(const GuardRecord& guard) {
    __asm__ __volatile__("fldcw %0" : : "m"(guard.x87Control));
    if (guard.mxcsr != 0)
        __asm__ __volatile__("ldmxcsr %0" : : "m"(guard.mxcsr));
    SetThreadToken(nullptr, guard.token);
}

// Stack kept back for the dispatch of a stack overflow: the system's
// exception frame (some 6 KB on Wine x86-64, with the extended register
// state), the dispatcher's frames and our handler.
const ULONG kStackGuarantee = 32 * 1024;

// Makes an overflow inside the call come while the guarantee is still free.
// Windows grows a stack page by page behind a guard page and raises the
// overflow on reaching the guarantee; Wine commits the whole stack with its
// one guard page at the bottom, and an earlier overflow leaves the stack
// committed with none. There the page just above the guarantee becomes a
// guard page, whose touch both treat as the stack growing.
void ArmStackGuard() {
    ULONG guarantee = kStackGuarantee;
    if (!SetThreadStackGuarantee(&guarantee))
        return;
    if (guarantee < kStackGuarantee)  // it held the one before
        guarantee = kStackGuarantee;
    MEMORY_BASIC_INFORMATION stack;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (!VirtualQuery(&stack, &stack, sizeof stack))
        return;
    char* const edge = static_cast<char*>(stack.AllocationBase) + system.dwPageSize + guarantee;
    MEMORY_BASIC_INFORMATION page;
    if (edge + system.dwPageSize >= reinterpret_cast<char*>(&stack) ||
        !VirtualQuery(edge, &page, sizeof page) || page.State != MEM_COMMIT ||
        (page.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
        return;
    DWORD old;
    VirtualProtect(edge, system.dwPageSize, page.Protect | PAGE_GUARD, &old);
}

typedef LONG(NTAPI* ContinueFn)(CONTEXT* context, BOOLEAN alert);

// NtContinue: resumes a thread with the registers of a context. Looked up
// during static initialisation, so the handler does nothing but its work.
const ContinueFn g_continue = reinterpret_cast<ContinueFn>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtContinue")));

ContinueFn ContinueCall() {
    return g_continue;
}

// Puts the registers saved at the capture in place of the exception's.
void ResumeAt(CONTEXT* target, const CONTEXT& saved) {
#if defined(__x86_64__)
    // The capture holds every register the resumed code relies on, the
    // callee-saved XMM6-15 and the FPU and SSE control words included.
    *target = saved;
#else
    // The capture holds no FPU state. The exception's is kept with its x87
    // stack emptied: compiled code expects an empty stack at a call. Its
    // control words are put back after the resume (RestoreThreadState).
    target->ContextFlags |= CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    target->Eip = saved.Eip;
    target->Esp = saved.Esp;
    target->Ebp = saved.Ebp;
    target->EFlags = saved.EFlags;
    target->Eax = saved.Eax;
    target->Ebx = saved.Ebx;
    target->Ecx = saved.Ecx;
    target->Edx = saved.Edx;
    target->Esi = saved.Esi;
    target->Edi = saved.Edi;
    target->SegCs = saved.SegCs;
    target->SegSs = saved.SegSs;
    target->SegDs = saved.SegDs;
    target->SegEs = saved.SegEs;
    target->SegFs = saved.SegFs;
    target->SegGs = saved.SegGs;
    if ((target->ContextFlags & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT) {
        target->FloatSave.StatusWord = 0;
        target->FloatSave.TagWord = 0xFFFF;
    }
    if ((target->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
        // FXSAVE layout: status word at 2, abridged tag byte (0 = empty) at 4.
        target->ExtendedRegisters[2] = 0;
        target->ExtendedRegisters[3] = 0;
        target->ExtendedRegisters[4] = 0;
    }
#endif
}

// The end of every catch: the call is over, and the thread goes on at the
// capture. Resuming through NtContinue rather than by returning
// ExceptionContinueExecution works for exceptions raised as
// non-continuable too (C++ throws are).
EXCEPTION_DISPOSITION Catch(GuardRecord* guard, const EXCEPTION_RECORD* exception,
                            CONTEXT* context) {
    guard->code = exception->ExceptionCode;
    guard->caught = 1;
    ResumeAt(context, guard->resume);
    if (ContinueFn resume = ContinueCall()) {
        // The records on the list now, the dispatcher's own among them, lie
        // in the stack the resume abandons: the list goes back to its state
        // at the capture, or the next exception walks dead records.
        void* const dispatching = ExceptionListHead();
        SetExceptionListHead(guard->exceptionList);
        resume(context, FALSE);
        SetExceptionListHead(dispatching);
    }
    return ExceptionContinueExecution;
}

}  // namespace

#if defined(__x86_64__)

// LornGuardThunk(fn, context, guard) calls fn(context). Its unwind data names
// LornGuardHandler, which the system calls for an exception that every frame
// inside fn has declined. The guard's address is kept at 32(%rsp), just
// above the callee's home space, where the handler finds it from the frame
// address the system passes (the thunk has no frame register, so that is
// its stack pointer after the prologue).
extern "C" void LornGuardThunk(FaultGuardFn fn, void* context, GuardRecord* guard);
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION LornGuardHandler(
    EXCEPTION_RECORD* exception, void* frame, CONTEXT* context, void* /*dispatcher*/) {
    if (exception->ExceptionFlags & EXCEPTION_UNWIND)
        return ExceptionContinueSearch;
    GuardRecord* guard = *reinterpret_cast<GuardRecord**>(static_cast<char*>(frame) + 32);
    return Catch(guard, exception, context);
}

__asm__(
    ".text\n"
    ".globl LornGuardThunk\n"
    ".def LornGuardThunk; .scl 2; .type 32; .endef\n"
    ".seh_proc LornGuardThunk\n"
    "LornGuardThunk:\n"
    "    subq $56, %rsp\n"
    "    .seh_stackalloc 56\n"
    "    .seh_endprologue\n"
    "    .seh_handler LornGuardHandler, @except\n"
    "    movq %r8, 32(%rsp)\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    "    call *%rax\n"
    // The return address must lie inside the function, not on its epilogue.
    "    nop\n"
    "    addq $56, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");

#else

namespace {

// An exception registration as the system reads it (the first two fields),
// with the guard behind them.
struct Registration {
    void* next;
    void* handler;
    GuardRecord* guard;
};

}  // namespace

extern "C" EXCEPTION_DISPOSITION __cdecl LornGuardHandler(EXCEPTION_RECORD* exception, void* frame,
                                                          CONTEXT* context, void* /*dispatcher*/) {
    if (exception->ExceptionFlags & EXCEPTION_UNWIND)
        return ExceptionContinueSearch;
    return Catch(static_cast<Registration*>(frame)->guard, exception, context);
}

#endif

namespace {

// Out of line, so that only this small frame returns twice: its inputs are
// never changed after the capture, its own frame lies above every frame fn
// makes, and the outcome is read from the guard in memory. After an
// exception it returns to its caller with the callee-saved registers it
// restores from that frame.
__attribute__((noinline, noclone)) void CaptureAndCall(GuardRecord* guard, FaultGuardFn fn,
                                                       void* context) {
    guard->exceptionList = ExceptionListHead();
    RtlCaptureContext(&guard->resume);
    if (guard->caught)
        return;
#if defined(__x86_64__)
    LornGuardThunk(fn, context, guard);
#else
    fn(context);
#endif
}

}  // namespace

bool RunFaultGuarded(FaultGuardFn fn, void* context, DWORD& exceptionCode) {
    GuardRecord guard = {};
    SaveThreadState(guard);
    ArmStackGuard();
#if defined(__x86_64__)
    CaptureAndCall(&guard, fn, context);
#else
    Registration registration = {ExceptionListHead(), reinterpret_cast<void*>(&LornGuardHandler),
                                 &guard};
    SetExceptionListHead(&registration);
    CaptureAndCall(&guard, fn, context);
    SetExceptionListHead(registration.next);
#endif
    if (guard.caught)
        RestoreThreadState(guard);
    if (guard.token != nullptr)
        CloseHandle(guard.token);
    exceptionCode = guard.caught ? guard.code : 0;
    // The overflow used up the stack's guard page; without a new one the
    // next overflow would end the process with no report at all.
    if (guard.caught && guard.code == EXCEPTION_STACK_OVERFLOW)
        _resetstkoflw();
    return !guard.caught;
}
