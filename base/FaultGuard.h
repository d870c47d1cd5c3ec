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
// Ending the call means resuming in RunFaultGuarded with the registers it
// had before the call. The frames the call left behind are abandoned without
// unwinding: no destructor or cleanup of theirs runs, locks they held stay
// held, memory and handles they took stay taken.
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
// - a second stack overflow on the thread when the first one's guard page
//   could not be put back (_resetstkoflw): it ends the process.
// A stack overflow inside the call ends the call like any other exception;
// the guard page is put back before RunFaultGuarded returns.
#pragma once

#include <windows.h>

typedef void (*FaultGuardFn)(void* context);

// Runs fn(context) on the calling thread. True when fn returned; false when
// an exception ended it, with the exception's code in exceptionCode (0
// after a return). Guards may nest: each catches what leaves its own call.
bool RunFaultGuarded(FaultGuardFn fn, void* context, DWORD& exceptionCode);
