#include "crash/CrashReport.h"

#include <cstdio>
#include <cstring>

#include "base/ByteString.h"
#include "base/Unicode.h"
#include "log/Log.h"

namespace {

struct ExceptionNameEntry {
    DWORD code;
    const char* name;
};

const ExceptionNameEntry kExceptionNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

// Shared by every lookup outside the table; see the header.
char g_messageText[3 * 512];

const DWORD kModuleNameSize = CRASH_MODULE_NAME_BYTES;

const int kMaxUnwoundFrames = 256;

void LogStackLine(uintptr_t address, uintptr_t frame) {
    char module[kModuleNameSize] = {};
    DWORD section = 0;
    DWORD offset = 0;
    GetLogicalAddress(reinterpret_cast<const void*>(address), module, sizeof(module), section,
                      offset);
    char line[kModuleNameSize + 80];
    FormatStackLine(RA_THIS_BUILD, address, frame, section, offset, module, line, sizeof(line));
    LogMessage(LOG_EXCEPTION, "%s", line);
}

#if defined(__x86_64__) || defined(_M_X64)

// GCC 12 takes the GS-relative read in NtCurrentTeb for an access to a
// zero-length array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
const NT_TIB* ThisThreadTib() {
    return reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
}
#pragma GCC diagnostic pop

// True when size bytes at address lie on the calling thread's stack.
bool OnThisStack(DWORD64 address, DWORD64 size) {
    const NT_TIB* tib = ThisThreadTib();
    const DWORD64 low = reinterpret_cast<DWORD64>(tib->StackLimit);
    const DWORD64 high = reinterpret_cast<DWORD64>(tib->StackBase);
    return address >= low && address <= high && high - address >= size;
}

void WalkStack(const CONTEXT* context) {
    CONTEXT frame = *context;
    LogStackLine(frame.Rip, frame.Rsp);
    for (int i = 0; i < kMaxUnwoundFrames; ++i) {
        if ((frame.Rsp & 7) != 0 || !OnThisStack(frame.Rsp, 8))
            break;
        const DWORD64 callee = frame.Rsp;
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(frame.Rip, &imageBase, nullptr);
        if (function) {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, frame.Rip, function, &frame,
                             &handlerData, &establisher, nullptr);
        } else {
            // A leaf: nothing pushed, the return address is on top.
            frame.Rip = *reinterpret_cast<const DWORD64*>(frame.Rsp);
            frame.Rsp += 8;
        }
        // Each step must go up the stack, so the walk always ends.
        if (!frame.Rip || frame.Rsp <= callee || !OnThisStack(frame.Rsp, 0))
            break;
        LogStackLine(frame.Rip, frame.Rsp);
    }
}

#else

// True when the 8 bytes at frame can hold a saved frame pointer and a
// return address of a frame that belongs to the walk.
bool IsUsableFrame(DWORD frame) {
    return (frame & 3) == 0 && !IsBadWritePtr(reinterpret_cast<void*>(frame), 8);
}

// This process's memory, every read checked first like the frames above.
class LiveMemory : public FrameMemory {
public:
    bool Read(uint32_t address, void* out, uint32_t size) const override {
        const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
        if (IsBadReadPtr(p, size))
            return false;
        memcpy(out, p, size);
        return true;
    }
    bool IsCode(uint32_t address) const override {
        return IsModuleCode(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)));
    }
};

void WalkStack(const CONTEXT* context) {
    DWORD frame = context->Ebp;
    LogStackLine(context->Eip, frame);
    // A function without a frame of its own leaves EBP at its caller's
    // frame: the caller is found on top of the stack or not at all.
    uint32_t callerReturn = 0;
    if (FindFramelessReturn(context->Eip, context->Esp, context->Ebp, LiveMemory(),
                            &callerReturn))
        LogStackLine(callerReturn, frame);
    if (!IsUsableFrame(frame))
        return;
    for (;;) {
        const DWORD* words = reinterpret_cast<const DWORD*>(frame);
        DWORD returnAddress = words[1];
        DWORD caller = words[0];
        // Each step must go up the stack, so the walk always ends.
        if (caller <= frame || !IsUsableFrame(caller))
            break;
        LogStackLine(returnAddress, caller);
        frame = caller;
    }
}

#endif

const uint8_t kCallRel32 = 0xE8;
const uint8_t kPushEbp = 0x55;
const uint32_t kCallSize = 5;

// A dword in x86 byte order.
bool ReadDword(const FrameMemory& memory, uint32_t address, uint32_t* value) {
    uint8_t bytes[4];
    if (!memory.Read(address, bytes, sizeof(bytes)))
        return false;
    *value = bytes[0] | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
             uint32_t(bytes[3]) << 24;
    return true;
}

// The target of the direct call that returns to returnAddress, when the
// bytes before it are one and lie in a module's code.
bool DirectCallTarget(const FrameMemory& memory, uint32_t returnAddress, uint32_t* target) {
    if (returnAddress < kCallSize)
        return false;
    const uint32_t site = returnAddress - kCallSize;
    uint8_t opcode = 0;
    uint32_t displacement = 0;
    if (!memory.IsCode(site) || !memory.Read(site, &opcode, 1) || opcode != kCallRel32 ||
        !ReadDword(memory, site + 1, &displacement))
        return false;
    // The displacement is signed; unsigned arithmetic wraps as the CPU does.
    *target = returnAddress + displacement;
    return true;
}

// True when a fault at eip can lie in the function starting at target.
bool Reaches(uint32_t target, uint32_t eip) {
    return target <= eip && eip - target < kMaxFramelessReach;
}

// Where the function at start pushes EBP: its first byte, or the third
// after the two-byte "mov edi, edi" that hot-patchable functions begin
// with. False when it begins otherwise or cannot be read.
bool PushEbpOf(const FrameMemory& memory, uint32_t start, uint32_t* push) {
    uint8_t head[3];
    if (!memory.Read(start, head, 1))
        return false;
    if (head[0] == kPushEbp) {
        *push = start;
        return true;
    }
    if (head[0] != 0x8B || !memory.Read(start, head, sizeof(head)) || head[1] != 0xFF ||
        head[2] != kPushEbp)
        return false;
    *push = start + 2;
    return true;
}

}  // namespace

bool IsModuleCode(const void* address) {
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(address, &region, sizeof(region)) || region.State != MEM_COMMIT ||
        region.Type != MEM_IMAGE || !region.AllocationBase)
        return false;
    const BYTE* base = static_cast<const BYTE*>(region.AllocationBase);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (IsBadReadPtr(dos, sizeof(*dos)) || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (IsBadReadPtr(nt, sizeof(nt->Signature) + sizeof(nt->FileHeader)) ||
        nt->Signature != IMAGE_NT_SIGNATURE)
        return false;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    const WORD count = nt->FileHeader.NumberOfSections;
    if (IsBadReadPtr(sections, count * sizeof(IMAGE_SECTION_HEADER)))
        return false;
    const uintptr_t rva = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
    for (WORD i = 0; i < count; ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        const DWORD size =
            s.SizeOfRawData > s.Misc.VirtualSize ? s.SizeOfRawData : s.Misc.VirtualSize;
        if (s.VirtualAddress <= rva && rva - s.VirtualAddress < size)
            return (s.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
    }
    return false;
}

bool FindFramelessReturn(uint32_t eip, uint32_t esp, uint32_t ebp, const FrameMemory& memory,
                         uint32_t* returnAddress) {
    // A return address on top of the stack: the function has pushed
    // nothing yet, or has popped all it pushed.
    uint32_t candidate = 0;
    uint32_t target = 0;
    if ((esp & 3) != 0 || !ReadDword(memory, esp, &candidate))
        return false;
    bool found = DirectCallTarget(memory, candidate, &target) && Reaches(target, eip);
    // The caller's EBP on top: "push ebp" has run, "mov ebp, esp" not yet,
    // and the return address lies above it.
    if (!found && candidate == ebp) {
        uint32_t push = 0;
        found = ReadDword(memory, esp + 4, &candidate) &&
                DirectCallTarget(memory, candidate, &target) && Reaches(target, eip) &&
                PushEbpOf(memory, target, &push) && push < eip;
    }
    if (!found)
        return false;
    // A frame at ebp entered by a direct call to a function that starts
    // between target and eip is the faulting function's own (no other
    // function starts between a function's start and its code): its caller
    // comes next in the chain, and the top of the stack is a stale local
    // that only looks like a return address.
    uint32_t frameReturn = 0;
    uint32_t entered = 0;
    if (ReadDword(memory, ebp + 4, &frameReturn) &&
        DirectCallTarget(memory, frameReturn, &entered) && target <= entered && entered <= eip)
        return false;
    *returnAddress = candidate;
    return true;
}

const char* GetExceptionName(DWORD code) {
    for (const ExceptionNameEntry& entry : kExceptionNames) {
        if (entry.code == code)
            return entry.name;
    }
    g_messageText[0] = '\0';
    wchar_t wide[512];
    const DWORD units =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"NTDLL.DLL"), code, 0, wide, 512, nullptr);
    size_t n = Utf8FromUtf16Into(reinterpret_cast<const char16_t*>(wide), units, g_messageText,
                                 sizeof(g_messageText) - 1);
    g_messageText[n] = '\0';
    // System texts end in CR LF, which would split the report's line.
    while (n > 0 && (g_messageText[n - 1] == '\r' || g_messageText[n - 1] == '\n' ||
                     g_messageText[n - 1] == ' '))
        g_messageText[--n] = '\0';
    return g_messageText;
}

bool GetLogicalAddress(const void* address, char* moduleName, DWORD nameSize, DWORD& section,
                       DWORD& offset) {
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(address, &region, sizeof(region)) || !region.AllocationBase)
        return false;
    // A null handle would name the executable, so it is never passed on.
    HMODULE module = static_cast<HMODULE>(region.AllocationBase);
    if (nameSize == 0)
        return false;
    wchar_t wide[MAX_PATH];
    const DWORD units = GetModuleFileNameW(module, wide, MAX_PATH);
    if (units == 0)
        return false;
    const size_t bytes = Utf8FromUtf16Into(reinterpret_cast<const char16_t*>(wide), units,
                                           moduleName, nameSize - 1);
    moduleName[bytes] = '\0';

    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    const DWORD rva = static_cast<DWORD>(reinterpret_cast<const BYTE*>(address) - base);

    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        DWORD size = s.SizeOfRawData > s.Misc.VirtualSize ? s.SizeOfRawData : s.Misc.VirtualSize;
        // Both ends count: an address just past the last byte still belongs here.
        if (s.VirtualAddress <= rva && rva <= s.VirtualAddress + size) {
            section = i + 1u;
            offset = rva - s.VirtualAddress;
            return true;
        }
    }
    return false;
}

CrashRegisters RegistersOf(const CONTEXT* context) {
    CrashRegisters regs;
    regs.arch = RA_THIS_BUILD;
#if defined(__x86_64__) || defined(_M_X64)
    regs.ax = context->Rax;
    regs.bx = context->Rbx;
    regs.cx = context->Rcx;
    regs.dx = context->Rdx;
    regs.si = context->Rsi;
    regs.di = context->Rdi;
    regs.bp = context->Rbp;
    regs.sp = context->Rsp;
    regs.ip = context->Rip;
    regs.r8 = context->R8;
    regs.r9 = context->R9;
    regs.r10 = context->R10;
    regs.r11 = context->R11;
    regs.r12 = context->R12;
    regs.r13 = context->R13;
    regs.r14 = context->R14;
    regs.r15 = context->R15;
#else
    regs.ax = context->Eax;
    regs.bx = context->Ebx;
    regs.cx = context->Ecx;
    regs.dx = context->Edx;
    regs.si = context->Esi;
    regs.di = context->Edi;
    regs.bp = context->Ebp;
    regs.sp = context->Esp;
    regs.ip = context->Eip;
#endif
    regs.cs = context->SegCs;
    regs.ss = context->SegSs;
    regs.ds = context->SegDs;
    regs.es = context->SegEs;
    regs.fs = context->SegFs;
    regs.gs = context->SegGs;
    regs.flags = context->EFlags;
    return regs;
}

RegisterLines FormatRegisters(const CrashRegisters& r) {
    RegisterLines lines;
    lines.count = 0;
    auto add = [&lines](const char* format, auto... values) {
        FormatInto(lines.text[lines.count++], sizeof(lines.text[0]), format, values...);
    };
    auto x = [](uint64_t value) { return HexDigits(value, 16); };
    if (r.arch == RA_X64) {
        add("Registers: RAX=%s RBX=%s RCX=%s RDX=%s RSI=%s RDI=%s", x(r.ax).text, x(r.bx).text,
            x(r.cx).text, x(r.dx).text, x(r.si).text, x(r.di).text);
        add("Registers: RBP=%s R8=%s R9=%s R10=%s R11=%s", x(r.bp).text, x(r.r8).text,
            x(r.r9).text, x(r.r10).text, x(r.r11).text);
        add("Registers: R12=%s R13=%s R14=%s R15=%s", x(r.r12).text, x(r.r13).text,
            x(r.r14).text, x(r.r15).text);
        add("Registers: CS:RIP=%04X:%s SS:RSP=%04X:%s", r.cs, x(r.ip).text, r.ss, x(r.sp).text);
    } else {
        add("Registers: EAX=%08X EBX=%08X ECX=%08X EDX=%08X ESI=%08X EDI=%08X",
            unsigned(r.ax), unsigned(r.bx), unsigned(r.cx), unsigned(r.dx), unsigned(r.si),
            unsigned(r.di));
        add("Registers: CS:EIP=%04X:%08X SS:ESP=%04X:%08X", r.cs, unsigned(r.ip), r.ss,
            unsigned(r.sp));
    }
    add("Registers: DS=%04X ES=%04X FS=%04X GS=%04X Flags=%08X", r.ds, r.es, r.fs, r.gs, r.flags);
    return lines;
}

void FormatStackLine(int arch, uint64_t address, uint64_t frame, DWORD section, DWORD offset,
                     const char* module, char* out, size_t size) {
    const int digits = arch == RA_X64 ? 16 : 8;
    FormatInto(out, size, "%s \t\t %s \t\t %04X:%08X \t\t %s", HexDigits(address, digits).text,
               HexDigits(frame, digits).text, static_cast<unsigned>(section),
               static_cast<unsigned>(offset), module);
}

void DumpCallStack(const CONTEXT* context) {
    LogMessage(LOG_EXCEPTION, "********************** Registers **********************");
    const RegisterLines registers = FormatRegisters(RegistersOf(context));
    for (int i = 0; i < registers.count; ++i)
        LogMessage(LOG_EXCEPTION, "%s", registers.text[i]);
    LogMessage(LOG_EXCEPTION, "********************** Call Stack **********************");
    LogMessage(LOG_EXCEPTION, "Address \t\t Frame \t\t LogicalAddr \t\t Module");
    WalkStack(context);
    LogMessage(LOG_EXCEPTION, "***********************************************************");
}
