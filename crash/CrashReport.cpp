#include "crash/CrashReport.h"

#include <cstring>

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
char g_messageText[512];

const DWORD kModuleNameSize = 260;

// True when the 8 bytes at frame can hold a saved frame pointer and a
// return address of a frame that belongs to the walk.
bool IsUsableFrame(DWORD frame) {
    return (frame & 3) == 0 && !IsBadWritePtr(reinterpret_cast<void*>(frame), 8);
}

void LogStackLine(DWORD address, DWORD frame) {
    char module[kModuleNameSize] = {};
    DWORD section = 0;
    DWORD offset = 0;
    GetLogicalAddress(reinterpret_cast<const void*>(address), module, sizeof(module), section,
                      offset);
    LogMessage(LOG_EXCEPTION, "%08X \t\t %08X \t\t %04X:%08X \t\t %s",
               static_cast<unsigned>(address), static_cast<unsigned>(frame),
               static_cast<unsigned>(section), static_cast<unsigned>(offset), module);
}

}  // namespace

const char* GetExceptionName(DWORD code) {
    for (const ExceptionNameEntry& entry : kExceptionNames) {
        if (entry.code == code)
            return entry.name;
    }
    g_messageText[0] = '\0';
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                        GetModuleHandleA("NTDLL.DLL"), code, 0, g_messageText,
                        sizeof(g_messageText), nullptr))
        g_messageText[0] = '\0';
    // System texts end in CR LF, which would split the report's line.
    size_t n = strlen(g_messageText);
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
    if (!GetModuleFileNameA(module, moduleName, nameSize))
        return false;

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

void DumpCallStack(const CONTEXT* context) {
    LogMessage(LOG_EXCEPTION, "********************** Registers **********************");
    LogMessage(LOG_EXCEPTION,
               "Registers: EAX=%08X EBX=%08X ECX=%08X EDX=%08X ESI=%08X EDI=%08X",
               static_cast<unsigned>(context->Eax), static_cast<unsigned>(context->Ebx),
               static_cast<unsigned>(context->Ecx), static_cast<unsigned>(context->Edx),
               static_cast<unsigned>(context->Esi), static_cast<unsigned>(context->Edi));
    LogMessage(LOG_EXCEPTION, "Registers: CS:EIP=%04X:%08X SS:ESP=%04X:%08X",
               static_cast<unsigned>(context->SegCs), static_cast<unsigned>(context->Eip),
               static_cast<unsigned>(context->SegSs), static_cast<unsigned>(context->Esp));
    LogMessage(LOG_EXCEPTION, "Registers: DS=%04X ES=%04X FS=%04X GS=%04X Flags=%08X",
               static_cast<unsigned>(context->SegDs), static_cast<unsigned>(context->SegEs),
               static_cast<unsigned>(context->SegFs), static_cast<unsigned>(context->SegGs),
               static_cast<unsigned>(context->EFlags));
    LogMessage(LOG_EXCEPTION, "********************** Call Stack **********************");
    LogMessage(LOG_EXCEPTION, "Address \t\t Frame \t\t LogicalAddr \t\t Module");

    DWORD frame = context->Ebp;
    LogStackLine(context->Eip, frame);
    if (IsUsableFrame(frame)) {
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
    LogMessage(LOG_EXCEPTION, "***********************************************************");
}
