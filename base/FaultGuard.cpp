#include "base/FaultGuard.h"

#include <malloc.h>

// Declared again so that the compiler treats the capture as it treats
// setjmp: the capture returns a second time when a fault resumes there, so
// nothing may be kept in a register across it.
extern "C" NTSYSAPI __attribute__((returns_twice)) VOID NTAPI RtlCaptureContext(PCONTEXT context);

namespace {

// One guarded call, on the stack of RunFaultGuarded. Only its own thread
// touches it: the handler runs on the faulting thread.
struct GuardRecord {
    CONTEXT resume;            // the registers just after the capture
    volatile LONG armed;       // 1 while fn runs; a fault resumes only once
    volatile DWORD faultCode;  // set by the handler, 0 until then
    GuardRecord* outer;        // the guard this call is nested in, if any
#if !defined(__x86_64__)
    void* exceptionList;  // the SEH chain head at the call
#endif
};

// The slot holding each thread's innermost guard record, for the process's
// lifetime.
DWORD GuardSlot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

#if !defined(__x86_64__)
// The head of the thread's SEH chain, at fs:[0]. Read through asm: GCC
// warns about the array bounds of the header's __readfsdword.
void* ExceptionListHead() {
    void* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetExceptionListHead(void* head) {
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}
#endif

class VectoredHandler {
public:
    explicit VectoredHandler(PVECTORED_EXCEPTION_HANDLER handler)
        : handle_(AddVectoredExceptionHandler(1, handler)) {}
    ~VectoredHandler() {
        if (handle_)
            RemoveVectoredExceptionHandler(handle_);
    }
    VectoredHandler(const VectoredHandler&) = delete;
    VectoredHandler& operator=(const VectoredHandler&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }

private:
    PVOID handle_;
};

// Puts the registers saved at the capture in place of the faulting ones.
void ResumeAt(CONTEXT* target, const CONTEXT& saved) {
#if defined(__x86_64__)
    // The capture holds every register the resumed code relies on, the
    // callee-saved XMM6-15 and the FPU and SSE control words included.
    *target = saved;
#else
    // The capture holds no FPU state. The fault's is kept with its x87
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

LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (!IsHardFault(code))
        return EXCEPTION_CONTINUE_SEARCH;
    // Faults of other threads pass through here too; their last error
    // must reach their own handlers unchanged.
    const DWORD error = GetLastError();
    GuardRecord* record = static_cast<GuardRecord*>(TlsGetValue(GuardSlot()));
    SetLastError(error);
    if (record == nullptr || !record->armed)
        return EXCEPTION_CONTINUE_SEARCH;
    record->armed = 0;
    record->faultCode = code;
    ResumeAt(pointers->ContextRecord, record->resume);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Out of line, so that only this small frame returns twice: its inputs are
// never changed after the capture, its own frame lies above every frame fn
// makes, and the fault is read from the record in memory. After a fault it
// returns to its caller with the callee-saved registers it restores from
// that frame.
__attribute__((noinline, noclone)) void CaptureAndCall(GuardRecord* record, FaultGuardFn fn,
                                                       void* context) {
    RtlCaptureContext(&record->resume);
    if (record->faultCode != 0)
        return;
    record->armed = 1;
    fn(context);
    record->armed = 0;
}

}  // namespace

bool IsHardFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return true;
    default:
        return false;
    }
}

bool RunFaultGuarded(FaultGuardFn fn, void* context, DWORD& faultCode) {
    faultCode = 0;
    const DWORD slot = GuardSlot();
    VectoredHandler handler(&GuardHandler);
    if (slot == TLS_OUT_OF_INDEXES || !handler) {
        // Nothing to guard with: the call runs as it would without a guard.
        fn(context);
        return true;
    }
    GuardRecord record = {};
    record.outer = static_cast<GuardRecord*>(TlsGetValue(slot));
#if !defined(__x86_64__)
    record.exceptionList = ExceptionListHead();
#endif
    TlsSetValue(slot, &record);
    CaptureAndCall(&record, fn, context);
#if !defined(__x86_64__)
    // Registrations the abandoned frames pushed point into dead stack.
    SetExceptionListHead(record.exceptionList);
#endif
    TlsSetValue(slot, record.outer);
    faultCode = record.faultCode;
    // The overflow used up the stack's guard page; without a new one the
    // next overflow would end the process with no report at all.
    if (faultCode == EXCEPTION_STACK_OVERFLOW)
        _resetstkoflw();
    return faultCode == 0;
}
