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

// Room for a module's file name in UTF-8: MAX_PATH characters of up to three
// bytes each.
const DWORD CRASH_MODULE_NAME_BYTES = 3 * MAX_PATH + 1;

// Tells a code address as module file name (UTF-8, cut at a character when
// nameSize bytes cannot hold it), 1-based section number and offset from
// the section's start. True when module and section were found. The name is
// written as soon as the module is found; section and offset only for a
// true result.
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

// True when address lies in an executable section of a module mapped in
// this process (by its section table; the headers are not code).
bool IsModuleCode(const void* address);

// Memory as the x86 first-frame check reads it, at 32-bit addresses, so
// the check runs over a made-up image on any build.
class FrameMemory {
public:
    virtual ~FrameMemory() = default;
    // Copies size bytes at address into out; false when any is unreadable.
    virtual bool Read(uint32_t address, void* out, uint32_t size) const = 0;
    // True when address lies in an executable section of a loaded module.
    virtual bool IsCode(uint32_t address) const = 0;
};

// The farthest a fault may lie past the start of the function that the
// return address on top of the stack was called for.
const uint32_t kMaxFramelessReach = 0x10000;

// The x86 return address into the caller of a faulting function that has
// no frame in the EBP chain: a leaf built without one, or a function
// faulting before its "push ebp", between that push and "mov ebp, esp",
// or after its "pop ebp". EBP then still points at the caller's frame, so
// the chain's first link returns into the caller's caller and the caller
// itself would be missing from the report.
//
// The candidate is the dword at esp (which must be dword-aligned) or, when
// the dword at esp equals ebp (just pushed, frame not yet set up), the one
// above it. It counts when
// the 5 bytes before it are a direct call (E8 rel32) lying in a module's
// code, whose target T satisfies T <= eip < T + kMaxFramelessReach; for
// the slot above, T must also begin with push ebp (after an optional
// "mov edi, edi") that eip has passed. It does not count when the frame at
// ebp was entered by a direct call to a function starting in [T, eip]:
// then that frame is the faulting function's own and its caller comes
// next in the chain anyway. Every read goes through memory.
bool FindFramelessReturn(uint32_t eip, uint32_t esp, uint32_t ebp, const FrameMemory& memory,
                         uint32_t* returnAddress);

// Logs the registers of the context and its call stack, each line at
// LOG_EXCEPTION. On x86 the walk follows the EBP chain and ends at the
// first frame that is misaligned, not above the one before or not
// writable; when FindFramelessReturn finds the faulting function's caller
// on top of the stack, that return address is the second line, with the
// frame EBP points at. On x86-64 it unwinds with the system's function
// tables (a function without one is a leaf whose return address is on top
// of the stack) and ends when the stack pointer leaves the calling
// thread's stack or stops rising, or the return address is 0.
void DumpCallStack(const CONTEXT* context);
