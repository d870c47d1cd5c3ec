// Readable crash report lines for the exception handler: the name of an
// exception code, the module, section and offset of a code address, the
// registers and the call stack. The register block and the stack lines are
// formatted from an architecture-neutral form, so either layout can be made
// (and tested) on any build; the context and the stack walk are this
// build's: the EBP frame chain on x86, the system's unwinder on x86-64.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The architecture a register set or stack line belongs to.
enum ReportArch {
    RA_X86 = 1,
    RA_X64 = 2,
};

// The architecture of this build.
#if defined(__x86_64__) || defined(_M_X64)
const int RA_THIS_BUILD = RA_X64;
#else
const int RA_THIS_BUILD = RA_X86;
#endif

// The registers a report shows. On x86 the low 32 bits of each field are
// the E registers and r8 to r15 are unused.
struct CrashRegisters {
    int arch = 0;  // RA_X86 or RA_X64
    uint64_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0, ip = 0;
    uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
    unsigned cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
    unsigned flags = 0;
};

// The register lines of a report, made without touching the heap.
struct RegisterLines {
    static const int kMaxLines = 5;
    char text[kMaxLines][192];
    int count;
};

// The name of an exception code. Codes outside the built-in table are looked
// up in NTDLL's message table; that text lives in one shared buffer, valid
// until the next lookup, so only one thread may call this at a time. Empty
// when the system has no text for the code.
const char* GetExceptionName(DWORD code);

// Tells a code address as module file name, 1-based section number and
// offset from the section's start. True when module and section were found.
// The name is written as soon as the module is found; section and offset
// only for a true result.
bool GetLogicalAddress(const void* address, char* moduleName, DWORD nameSize, DWORD& section,
                       DWORD& offset);

// The registers of a context of this build's architecture.
CrashRegisters RegistersOf(const CONTEXT* context);

// "Registers: ..." lines for regs.arch: three on x86 (the report's layout
// since the first release), five on x86-64 with every general register.
RegisterLines FormatRegisters(const CrashRegisters& regs);

// One call stack line: address, frame, section:offset and module, the two
// addresses at the width of arch. The result is cut to fit size.
void FormatStackLine(int arch, uint64_t address, uint64_t frame, DWORD section, DWORD offset,
                     const char* module, char* out, size_t size);

// Logs the registers of the context and its call stack, each line at
// LOG_EXCEPTION. On x86 the walk follows the EBP chain and ends at the
// first frame that is misaligned, not above the one before or not
// writable. On x86-64 it unwinds with the system's function tables (a
// function without one is a leaf whose return address is on top of the
// stack) and ends when the stack pointer leaves the calling thread's stack
// or stops rising, or the return address is 0.
void DumpCallStack(const CONTEXT* context);
