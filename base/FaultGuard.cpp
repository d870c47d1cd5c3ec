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
    volatile LONG caught;      // set by the handler; the call is then over
    volatile DWORD code;       // the exception's code, once caught
};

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
    // stack emptied: compiled code expects an empty stack at a call.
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
    if (ContinueFn resume = ContinueCall())
        resume(context, FALSE);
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
    Registration* next;
    void* handler;
    GuardRecord* guard;
};

// The head of the thread's exception registrations, at FS:[0]. Through asm:
// GCC warns about the array bounds of the header's __readfsdword.
Registration* RegistrationHead() {
    Registration* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetRegistrationHead(Registration* head) {
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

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
#if defined(__x86_64__)
    CaptureAndCall(&guard, fn, context);
#else
    Registration registration = {RegistrationHead(), reinterpret_cast<void*>(&LornGuardHandler),
                                 &guard};
    SetRegistrationHead(&registration);
    CaptureAndCall(&guard, fn, context);
    // After a catch the head names registrations of abandoned frames (and the
    // system's own, pushed while it called our handler): all in dead stack.
    SetRegistrationHead(registration.next);
#endif
    exceptionCode = guard.caught ? guard.code : 0;
    // The overflow used up the stack's guard page; without a new one the
    // next overflow would end the process with no report at all.
    if (guard.caught && guard.code == EXCEPTION_STACK_OVERFLOW)
        _resetstkoflw();
    return !guard.caught;
}
