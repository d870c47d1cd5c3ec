// A guard for calls into code we do not trust, such as a DLL's registration
// export: a hard fault inside the call ends the call, not the process.
//
// Hard faults are access violations, in-page errors, illegal and privileged
// instructions, integer division by zero and overflow, stack overflow, array
// bounds and datatype misalignment. Every other exception (C++ exceptions,
// breakpoints, debug output, thread naming) passes untouched, as does any
// fault on a thread that is not inside a guarded call, so the process's
// unhandled-exception filter still sees real crashes.
#pragma once

#include <windows.h>

typedef void (*FaultGuardFn)(void* context);

// Runs fn(context) on the calling thread. True when fn returned; false when
// a hard fault ended it, with the exception code in faultCode (0 after a
// return). After a fault the frames fn left behind are abandoned without
// unwinding: no destructor or cleanup of theirs runs, and locks they held
// stay held. A fault is taken when first raised, before any handler of fn's
// own: code that probes memory under its own structured handler is ended
// too. The thread itself stays usable, also after a stack overflow.
bool RunFaultGuarded(FaultGuardFn fn, void* context, DWORD& faultCode);

// True for the exception codes the guard ends a call on.
bool IsHardFault(DWORD code);
