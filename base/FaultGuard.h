// A guard for calls into code we do not trust, such as a DLL's registration
// export: an exception that leaves the call ends the call, not the process.
//
// The guard is a frame of our own around the call: on x86 an exception
// registration pushed on the thread's chain (FS:[0]), on x86-64 a small
// assembly thunk whose unwind data names our handler. The system offers an
// exception to that frame only after every frame inside the call has
// declined it, so code that catches its own exceptions (IsBadReadPtr
// probing memory, a C++ try block, a __try of its own) is left alone and
// goes on as if unguarded. An exception that does reach the frame ends the
// call whatever its code: hardware faults, stack overflow, C++ exceptions
// (0xE06D7363 from MSVC-built code, 0x20474343 from MinGW x86-64 code),
// RaiseException with any code. No vectored handler is involved.
//
// Ending the call means resuming in RunFaultGuarded, with the stack as it
// was before the call. The thread gets back:
// - on x86-64, every register as it was before the call, the XMM registers,
//   the x87 state and MXCSR included; on x86, the general, control and
//   segment registers, while the floating-point registers are those of the
//   fault with the x87 stack emptied;
// - on both, the x87 control word and MXCSR of before the call (rounding,
//   precision, exception masks), put back before RunFaultGuarded returns;
// - its exception list (NT_TIB.ExceptionList; FS:[0] on x86) as before the
//   call: the records pushed since, those of the call and of the system's
//   dispatcher that called our handler, lie in the abandoned stack, and a
//   later exception that walked them could end or hang the process.
//   Windows x86-64 dispatches from unwind tables and does not use this
//   list; Wine x86-64 keeps its dispatcher's records there. Putting back
//   the value it had is harmless either way;
// - its impersonation: the token it had before the call, or none;
// - after a stack overflow, the stack's guard page (_resetstkoflw).
//
// So that an overflow inside the call comes with stack left to end it, the
// guard raises the thread's stack guarantee to 32 KB before the call
// (SetThreadStackGuarantee; the thread keeps it, and that much less stack
// for its other code), and where the page above the guarantee is committed
// without a guard page (Wine commits a whole stack and guards only its
// bottom page; an overflow leaves a stack so), makes it one. Without that,
// Wine x86-64 raises the overflow with too little stack for its own
// dispatch and ends the thread.
//
// What a caught call leaves behind, since none of its own cleanup runs:
// - its frames, abandoned without unwinding: no destructor, __finally or
//   cleanup of theirs runs; memory and handles they took stay taken;
// - locks it held stay held: its own, and the heap's, the loader's or the
//   C run-time's when the exception came inside them; a later wait for one
//   lasts for ever;
// - activation contexts it activated stay active on the thread;
// - COM or OLE it initialised on the thread stays initialised, in the
//   apartment it chose;
// - the thread's last error, errno and other per-thread state of the C
//   run-time, TLS and FLS values, locale and UI language, priority and
//   affinity, error mode, desktop, and the windows and hooks it made, as
//   the call left them.
//
// What the guard cannot catch, because no exception reaches its frame:
// - exceptions on other threads, such as threads the call started;
// - a call that ends the process itself: ExitProcess, TerminateProcess,
//   abort(), a fail-fast (__fastfail, a /GS buffer-overrun check);
// - a C++ exception of i686 MinGW code, whose DWARF unwinder raises no
//   system exception: finding no handler, it calls terminate;
// - what the call's own vectored handlers do with an exception, since they
//   see it before any frame;
// - a call that corrupts the stack: on x86 one that overwrites or unlinks
//   our registration, on x86-64 frames the system cannot unwind through;
// - a stack overflow when no guard page could be placed or put back, or
//   whose dispatch needs more than the guarantee (a vectored handler of the
//   call's that runs deep): it ends the thread or the process.
#pragma once

#include <windows.h>

typedef void (*FaultGuardFn)(void* context);

// Runs fn(context) on the calling thread. True when fn returned; false when
// an exception ended it, with the exception's code in exceptionCode (0
// after a return). Guards may nest: each catches what leaves its own call.
bool RunFaultGuarded(FaultGuardFn fn, void* context, DWORD& exceptionCode);
