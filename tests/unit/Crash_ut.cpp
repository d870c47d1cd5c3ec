// The crash report functions in this process, and the whole crash path in
// child processes that fault on purpose (crash_child, copied into a scratch
// folder as launcher.exe).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/FaultGuard.h"
#include "base/Gbk.h"
#include "base/WinText.h"
#include "common/TestUtil.h"
#include "crash/CrashReport.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "unit/ThrCapture.h"

#if !defined(_WIN64)
// A frameless leaf and its caller in assembly, so their shape does not
// depend on the compiler: the caller returns what the leaf found on top
// of the stack, its own return address into the caller.
extern "C" DWORD lorn_test_call_leaf();
extern "C" void lorn_test_leaf();
asm(".text\n"
    ".globl _lorn_test_call_leaf\n"
    "_lorn_test_call_leaf:\n"
    "\tpushl %ebp\n"
    "\tmovl %esp, %ebp\n"
    "\tcall _lorn_test_leaf\n"
    "\tpopl %ebp\n"
    "\tret\n"
    ".globl _lorn_test_leaf\n"
    "_lorn_test_leaf:\n"
    "\tmovl (%esp), %eax\n"
    "\tret\n");
#endif

namespace {

const char kCatching[] = "****************** Catching Exception ******************";
const char kRegisters[] = "********************** Registers **********************";
const char kCallStack[] = "********************** Call Stack **********************";
const char kColumns[] = "Address \t\t Frame \t\t LogicalAddr \t\t Module";
const std::string kClosing(59, '*');

std::string Hex8(DWORD value) {
    char text[16];
    snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(value));
    return text;
}

// An address as the report prints it: at the width of this build's pointers.
std::string HexAddress(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "%0*llX", static_cast<int>(2 * sizeof(void*)),
             static_cast<unsigned long long>(value));
    return text;
}

uint64_t AddressOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// "Registers: ..." lines between the register heading and the call stack.
const size_t kRegisterLines = RA_THIS_BUILD == RA_X64 ? 5 : 3;

using thrtest::TextOf;
using thrtest::Texts;

// Section table of a PE image, read from its headers (a file's bytes or a
// module in memory; the headers are the same).
struct Section {
    DWORD start;
    DWORD size;  // the larger of raw and virtual size
    DWORD raw;   // where its bytes start in the file
    DWORD characteristics;
};

std::vector<Section> SectionsOf(const BYTE* image) {
    std::vector<Section> sections;
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* table = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
        sections.push_back({table[i].VirtualAddress,
                            std::max<DWORD>(table[i].SizeOfRawData, table[i].Misc.VirtualSize),
                            table[i].PointerToRawData, table[i].Characteristics});
    return sections;
}

// The 1-based number of the section holding rva, 0 for none; both ends
// count, as in the report.
DWORD SectionOf(const std::vector<Section>& sections, DWORD rva) {
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].start <= rva && rva <= sections[i].start + sections[i].size)
            return static_cast<DWORD>(i + 1);
    return 0;
}

std::string ExecutablePath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    return path;
}

// Collects the texts this process logs while it lives.
class CapturedLines {
public:
    CapturedLines() { GetLogger()->SetCapture(&CapturedLines::Add, this); }
    ~CapturedLines() { GetLogger()->SetCapture(nullptr, nullptr); }
    std::vector<std::string> texts;

private:
    static void Add(void* self, const char* line, size_t length) {
        static_cast<CapturedLines*>(self)->texts.push_back(TextOf(std::string(line, length)));
    }
};

TEST(ExceptionName, TableNamesAndSystemTextOutsideIt) {
    struct Case {
        DWORD code;
        const char* name;
    };
    const Case cases[] = {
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
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, GetExceptionName(c.code)) << Hex8(c.code);

    // Outside the table: NTDLL's text, or empty where it has none.
    for (DWORD code : {0xC0000007u, 0x00000000u, 0xE06D7363u}) {
        char system[512] = {};
        if (!FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                            GetModuleHandleA("NTDLL.DLL"), code, 0, system, sizeof(system), nullptr))
            system[0] = '\0';
        EXPECT_STREQ(system, GetExceptionName(code)) << Hex8(code);
    }
    // An earlier lookup's text does not linger.
    EXPECT_STREQ("ACCESS_VIOLATION", GetExceptionName(0xC0000005));
}

TEST(LogicalAddress, ModuleSectionAndOffset) {
    const BYTE* base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
    const std::vector<Section> sections = SectionsOf(base);
    ASSERT_GE(sections.size(), 2u);
    const std::string exe = ExecutablePath();
    const BYTE* code = reinterpret_cast<const BYTE*>(&TextOf);

    BYTE* freeMemory = static_cast<BYTE*>(VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(nullptr, freeMemory);
    VirtualFree(freeMemory, 0, MEM_RELEASE);
    BYTE* privateMemory = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, privateMemory);

    const BYTE* systemCode = reinterpret_cast<const BYTE*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount"));
    HMODULE systemModule = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(systemCode), &systemModule));
    char systemName[MAX_PATH] = {};
    GetModuleFileNameA(systemModule, systemName, sizeof(systemName));
    const BYTE* systemBase = reinterpret_cast<const BYTE*>(systemModule);
    DWORD systemSection = 0;
    const std::vector<Section> systemSections = SectionsOf(systemBase);
    const DWORD systemRva = static_cast<DWORD>(systemCode - systemBase);
    for (size_t i = 0; i < systemSections.size() && !systemSection; ++i)
        if (systemSections[i].start <= systemRva &&
            systemRva <= systemSections[i].start + systemSections[i].size)
            systemSection = static_cast<DWORD>(i + 1);

    const DWORD kUntouched = 0xEEEEEEEE;
    struct Case {
        const char* what;
        const void* address;
        bool found;
        std::string name;  // "untouched": the buffer is left as it was
        DWORD section;
        DWORD offset;
    };
    const Case cases[] = {
        {"code of this program", code, true, exe, 1,
         static_cast<DWORD>(code - base) - sections[0].start},
        {"exact end of the first section", base + sections[0].start + sections[0].size, true, exe,
         1, sections[0].size},
        {"second section", base + sections[1].start + 1, true, exe, 2, 1},
        {"headers: module but no section", base + 16, false, exe, kUntouched, kUntouched},
        {"system module", systemCode, true, systemName, systemSection,
         systemRva - (systemSection ? systemSections[systemSection - 1].start : 0)},
        {"free memory", freeMemory + 100, false, "untouched", kUntouched, kUntouched},
        {"private memory", privateMemory + 100, false, "untouched", kUntouched, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char name[260] = "untouched";
        DWORD section = kUntouched;
        DWORD offset = kUntouched;
        EXPECT_EQ(c.found, GetLogicalAddress(c.address, name, sizeof(name), section, offset));
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.section, section);
        EXPECT_EQ(c.offset, offset);
    }
    VirtualFree(privateMemory, 0, MEM_RELEASE);
}

TEST(RegisterLines, BothLayoutsOnEveryBuild) {
    CrashRegisters x86;
    x86.arch = RA_X86;
    x86.ax = 0x11111111;
    x86.bx = 0x22222222;
    x86.cx = 0x33333333;
    x86.dx = 0x44444444;
    x86.si = 0x55555555;
    x86.di = 0x66666666;
    x86.bp = 0x12345678;  // not shown on x86
    x86.sp = 0x77777777;
    x86.ip = 0x00401A2B;
    x86.cs = 0x23;
    x86.ss = 0x2B;
    x86.ds = 0x2C;
    x86.es = 0x2D;
    x86.fs = 0x53;
    x86.gs = 0x2E;
    x86.flags = 0x246;

    CrashRegisters x64 = x86;
    x64.arch = RA_X64;
    x64.ax = 0x1111111100000001ull;
    x64.bp = 0x000000000014FE40ull;
    x64.sp = 0x000000000014FDF8ull;
    x64.ip = 0x00007FF6DEADBEEFull;
    x64.r8 = 8;
    x64.r9 = 9;
    x64.r10 = 0xA;
    x64.r11 = 0xB;
    x64.r12 = 0xC;
    x64.r13 = 0xD;
    x64.r14 = 0xE;
    x64.r15 = 0xFFFFFFFFFFFFFFFFull;
    x64.cs = 0x33;

    struct Case {
        const char* what;
        CrashRegisters regs;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"x86: the report's three lines",
         x86,
         {"Registers: EAX=11111111 EBX=22222222 ECX=33333333 EDX=44444444 ESI=55555555 EDI=66666666",
          "Registers: CS:EIP=0023:00401A2B SS:ESP=002B:77777777",
          "Registers: DS=002C ES=002D FS=0053 GS=002E Flags=00000246"}},
        {"x86-64: every general register at full width",
         x64,
         {"Registers: RAX=1111111100000001 RBX=0000000022222222 RCX=0000000033333333 "
          "RDX=0000000044444444 RSI=0000000055555555 RDI=0000000066666666",
          "Registers: RBP=000000000014FE40 R8=0000000000000008 R9=0000000000000009 "
          "R10=000000000000000A R11=000000000000000B",
          "Registers: R12=000000000000000C R13=000000000000000D R14=000000000000000E "
          "R15=FFFFFFFFFFFFFFFF",
          "Registers: CS:RIP=0033:00007FF6DEADBEEF SS:RSP=002B:000000000014FDF8",
          "Registers: DS=002C ES=002D FS=0053 GS=002E Flags=00000246"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RegisterLines lines = FormatRegisters(c.regs);
        std::vector<std::string> texts(lines.text, lines.text + lines.count);
        EXPECT_EQ(c.lines, texts);
    }

    struct StackCase {
        int arch;
        uint64_t address, frame;
        const char* line;
    };
    const StackCase stackCases[] = {
        {RA_X86, 0x00401A2B, 0x0019FF70,
         "00401A2B \t\t 0019FF70 \t\t 0001:00000A2B \t\t C:\\game\\launcher.exe"},
        {RA_X64, 0x00007FF6DEADBEEFull, 0x000000000014FDF8ull,
         "00007FF6DEADBEEF \t\t 000000000014FDF8 \t\t 0001:00000A2B \t\t C:\\game\\launcher.exe"},
    };
    for (const StackCase& c : stackCases) {
        char line[400];
        FormatStackLine(c.arch, c.address, c.frame, 1, 0xA2B, "C:\\game\\launcher.exe", line,
                        sizeof(line));
        EXPECT_STREQ(c.line, line);
    }
}

TEST(ModuleCode, ExecutableSectionsOfLoadedModulesOnly) {
    const BYTE* base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
    const std::vector<Section> sections = SectionsOf(base);
    const Section* code = nullptr;
    const Section* data = nullptr;
    for (const Section& s : sections) {
        if (!code && (s.characteristics & IMAGE_SCN_MEM_EXECUTE))
            code = &s;
        if (!data && !(s.characteristics & IMAGE_SCN_MEM_EXECUTE) && s.size > 0)
            data = &s;
    }
    ASSERT_NE(nullptr, code);
    ASSERT_NE(nullptr, data);
    const BYTE* systemCode = reinterpret_cast<const BYTE*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount"));
    ASSERT_NE(nullptr, systemCode);

    BYTE* freeMemory = static_cast<BYTE*>(VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(nullptr, freeMemory);
    VirtualFree(freeMemory, 0, MEM_RELEASE);
    // Executable, but no module's.
    BYTE* privateCode =
        static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(nullptr, privateCode);
    const int onStack = 0;

    struct Case {
        const char* what;
        const void* address;
        bool code;
    };
    const Case cases[] = {
        {"code of this program", reinterpret_cast<const void*>(&TextOf), true},
        {"first byte of its code section", base + code->start, true},
        {"last byte of its code section", base + code->start + code->size - 1, true},
        {"just past its code section", base + code->start + code->size, false},
        {"its headers", base + 16, false},
        {"a data section", base + data->start + 1, false},
        {"system code", systemCode, true},
        {"the stack", &onStack, false},
        {"executable private memory", privateCode + 16, false},
        {"free memory", freeMemory + 100, false},
        {"null", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, IsModuleCode(c.address)) << c.what;
    VirtualFree(privateCode, 0, MEM_RELEASE);
}

// Made-up x86 memory for FindFramelessReturn: byte regions at 32-bit
// addresses, each code or not; nothing else can be read.
class ImageMemory : public FrameMemory {
public:
    void Add(uint32_t start, uint32_t size, bool code) {
        regions_.push_back({start, std::vector<uint8_t>(size), code});
    }
    bool Read(uint32_t address, void* out, uint32_t size) const override {
        const int i = Find(address, size);
        if (i < 0)
            return false;
        memcpy(out, &regions_[i].bytes[address - regions_[i].start], size);
        return true;
    }
    bool IsCode(uint32_t address) const override {
        for (const Region& r : regions_)
            if (address >= r.start && address - r.start < r.bytes.size())
                return r.code;
        return false;
    }
    void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
        const int i = Find(address, static_cast<uint32_t>(bytes.size()));
        ASSERT_LE(0, i) << Hex8(address);
        std::copy(bytes.begin(), bytes.end(), &regions_[i].bytes[address - regions_[i].start]);
    }
    void PutDword(uint32_t address, uint32_t value) {
        Put(address, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                      uint8_t(value >> 24)});
    }

private:
    struct Region {
        uint32_t start;
        std::vector<uint8_t> bytes;
        bool code;
    };
    // The region holding all size bytes at address, -1 for none.
    int Find(uint32_t address, uint32_t size) const {
        for (size_t i = 0; i < regions_.size(); ++i) {
            const Region& r = regions_[i];
            if (address >= r.start && uint64_t(address - r.start) + size <= r.bytes.size())
                return static_cast<int>(i);
        }
        return -1;
    }
    std::vector<Region> regions_;
};

// Lays code out in an ImageMemory, one piece after another.
class CodeWriter {
public:
    CodeWriter(ImageMemory& memory, uint32_t start) : memory_(memory), next_(start) {}
    // Where the bytes went.
    uint32_t Emit(const std::vector<uint8_t>& bytes) {
        const uint32_t at = next_;
        memory_.Put(at, bytes);
        next_ += static_cast<uint32_t>(bytes.size());
        return at;
    }
    // A direct call (E8 rel32) to target; the address it returns to.
    uint32_t Call(uint32_t target) {
        const uint32_t back = next_ + 5;
        const uint32_t displacement = target - back;
        Emit({0xE8, uint8_t(displacement), uint8_t(displacement >> 8),
              uint8_t(displacement >> 16), uint8_t(displacement >> 24)});
        return back;
    }
    uint32_t Next() const { return next_; }

private:
    ImageMemory& memory_;
    uint32_t next_;
};

TEST(FramelessReturn, CallerOnTopOfTheStackOrNothing) {
    const uint32_t kCodeBase = 0x00401000, kCodeSize = 0x200;
    const uint32_t kDataBase = 0x00403000, kDataSize = 0x40;
    const uint32_t kStackBase = 0x0019F000, kStackSize = 0x100;
    ImageMemory memory;
    memory.Add(kCodeBase, kCodeSize, true);
    memory.Add(kDataBase, kDataSize, false);
    memory.Add(kStackBase, kStackSize, false);

    // The functions, in x86 machine code.
    CodeWriter code(memory, kCodeBase);
    // mov eax, [0]; mov [eax], eax; ret: no frame at all.
    const uint32_t leaf = code.Emit({0xA1, 0, 0, 0, 0, 0x89, 0x00, 0xC3});
    const uint32_t leafStore = leaf + 5;
    // push ebp; mov ebp, esp; mov eax, [ebp+8]; pop ebp; mov eax, [eax]; ret:
    // GCC's shape for "return *p", the load after the frame is gone.
    const uint32_t frameful =
        code.Emit({0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0x5D, 0x8B, 0x00, 0xC3});
    const uint32_t framefulBody = frameful + 3;
    const uint32_t framefulTail = frameful + 7;
    // push ebp; mov ebp, esp (the other encoding); mov eax, [ebp+8]; ...
    const uint32_t otherPrologue =
        code.Emit({0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x8B, 0x00, 0x5D, 0xC3});
    // push ebp; mov eax, [0]; mov ebp, esp; ...: an instruction scheduled
    // between push and mov.
    const uint32_t scheduled = code.Emit({0x55, 0xA1, 0, 0, 0, 0, 0x89, 0xE5, 0x5D, 0xC3});
    // mov edi, edi; push ebp; mov ebp, esp; ...: hot-patchable.
    const uint32_t hotPatch =
        code.Emit({0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x5D, 0xC3});
    const uint32_t caller = code.Emit({0x55, 0x89, 0xE5});
    const uint32_t intoCallerFromLeaf = code.Call(leaf);
    const uint32_t intoCallerFromFrameful = code.Call(frameful);
    const uint32_t intoCallerFromOther = code.Call(otherPrologue);
    const uint32_t intoCallerFromScheduled = code.Call(scheduled);
    const uint32_t intoCallerFromHotPatch = code.Call(hotPatch);
    code.Emit({0x5D, 0xC3});
    code.Emit({0x55, 0x89, 0xE5});
    const uint32_t intoGrandCaller = code.Call(caller);
    code.Emit({0x5D, 0xC3});
    ASSERT_LT(code.Next(), kCodeBase + kCodeSize - 1);
    // A call opcode in the last byte of code: its displacement is unreadable.
    memory.Put(kCodeBase + kCodeSize - 1, {0xE8});
    const uint32_t pastCutCall = kCodeBase + kCodeSize + 4;
    // The same call's bytes in a data section.
    CodeWriter data(memory, kDataBase);
    const uint32_t fromDataCall = data.Call(leaf);

    // Frames: each is the saved EBP, then the return address.
    const uint32_t callerFrame = kStackBase + 0xC0;       // entered by a call to caller
    const uint32_t leafEnteredFrame = kStackBase + 0xA0;  // entered by a call to leaf
    const uint32_t framefulFrame = kStackBase + 0x80;     // entered by a call to frameful
    const uint32_t scratch = kStackBase;                  // below every frame
    memory.PutDword(callerFrame, kStackBase + 0xE0);
    memory.PutDword(callerFrame + 4, intoGrandCaller);
    memory.PutDword(leafEnteredFrame, callerFrame);
    memory.PutDword(leafEnteredFrame + 4, intoCallerFromLeaf);
    memory.PutDword(framefulFrame, callerFrame);
    memory.PutDword(framefulFrame + 4, intoCallerFromFrameful);
    const uint32_t top = scratch + 0x40;
    const uint32_t unmapped = kStackBase - 0x1000;
    // A code address that no call returns to.
    const uint32_t notAfterCall = frameful + 2;
    uint8_t before = 0;
    ASSERT_TRUE(memory.Read(notAfterCall - 5, &before, 1));
    ASSERT_NE(0xE8, before);

    const uint32_t kNone = 0xEEEEEEEE;
    struct Case {
        const char* what;
        uint32_t eip, esp, ebp;
        std::vector<uint32_t> stack;  // the dwords from esp up
        uint32_t found;               // kNone: not found
    };
    const Case cases[] = {
        {"frameless leaf", leafStore, top, callerFrame, {intoCallerFromLeaf}, intoCallerFromLeaf},
        {"frameless leaf at its first byte", leaf, top, callerFrame, {intoCallerFromLeaf},
         intoCallerFromLeaf},
        {"fault as far past the target as allowed", leaf + kMaxFramelessReach - 1, top, unmapped,
         {intoCallerFromLeaf}, intoCallerFromLeaf},
        {"fault too far past the target", leaf + kMaxFramelessReach, top, unmapped,
         {intoCallerFromLeaf}, kNone},
        {"frame at EBP entered by a call to a function between the target and the fault",
         caller + 1, top, callerFrame, {intoCallerFromLeaf}, kNone},
        {"call target after the fault", leafStore, top, callerFrame, {intoCallerFromFrameful},
         kNone},
        {"frameful, push ebp not yet run", frameful, top, callerFrame, {intoCallerFromFrameful},
         intoCallerFromFrameful},
        {"frameful, after pop ebp", framefulTail, top, callerFrame, {intoCallerFromFrameful},
         intoCallerFromFrameful},
        {"frameful, frame live: saved EBP on top", framefulBody, framefulFrame, framefulFrame, {},
         kNone},
        {"frameful, frame live: its own return address in a local on top", framefulBody,
         framefulFrame - 8, framefulFrame, {intoCallerFromFrameful}, kNone},
        {"frameful, frame live: a stale return from a call to an earlier function on top",
         framefulBody, framefulFrame - 8, framefulFrame, {intoCallerFromLeaf}, kNone},
        {"frame at EBP entered by a call to a function before the target", framefulTail, top,
         leafEnteredFrame, {intoCallerFromFrameful}, intoCallerFromFrameful},
        {"other prologue encoding, push ebp not yet run", otherPrologue, top, callerFrame,
         {intoCallerFromOther}, intoCallerFromOther},
        {"push ebp run, mov ebp, esp not yet", scheduled + 1, top, callerFrame,
         {callerFrame, intoCallerFromScheduled}, intoCallerFromScheduled},
        {"saved EBP on top, fault at the push itself", scheduled, top, callerFrame,
         {callerFrame, intoCallerFromScheduled}, kNone},
        {"saved EBP on top, target pushes no EBP", leafStore, top, callerFrame,
         {callerFrame, intoCallerFromLeaf}, kNone},
        {"EBP's value on top, then garbage", scheduled + 1, top, callerFrame,
         {callerFrame, notAfterCall}, kNone},
        {"hot-patch pad run, push ebp not yet", hotPatch + 2, top, callerFrame,
         {intoCallerFromHotPatch}, intoCallerFromHotPatch},
        {"hot-patch, push ebp run", hotPatch + 3, top, callerFrame,
         {callerFrame, intoCallerFromHotPatch}, intoCallerFromHotPatch},
        {"garbage on top: code not after a call", leafStore, top, callerFrame, {notAfterCall},
         kNone},
        {"garbage on top: zero", leafStore, top, callerFrame, {0}, kNone},
        {"return address after a call in a data section", leafStore, top, callerFrame,
         {fromDataCall}, kNone},
        {"return address after a call cut off by the end of code", leafStore, top, callerFrame,
         {pastCutCall}, kNone},
        {"unreadable ESP", leafStore, unmapped, callerFrame, {}, kNone},
        {"misaligned ESP", leafStore, top + 2, callerFrame, {intoCallerFromLeaf}, kNone},
        {"unreadable EBP: nothing speaks against the return", leafStore, top, unmapped,
         {intoCallerFromLeaf}, intoCallerFromLeaf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t a = scratch; a < framefulFrame; a += 4)
            memory.PutDword(a, 0);
        for (size_t i = 0; i < c.stack.size(); ++i)
            memory.PutDword(c.esp + 4 * static_cast<uint32_t>(i), c.stack[i]);
        uint32_t returnAddress = kNone;
        EXPECT_EQ(c.found != kNone,
                  FindFramelessReturn(c.eip, c.esp, c.ebp, memory, &returnAddress));
        EXPECT_EQ(Hex8(c.found), Hex8(returnAddress));
    }
}

// A PE32 program read from its file's bytes, without a loader: the image
// base, the section table and the addresses of the COFF symbols.
struct Pe32Section {
    uint32_t rva;
    uint32_t virtualSize;
    uint32_t rawOffset;
    uint32_t rawSize;
    uint32_t characteristics;
};

struct Pe32Symbol {
    std::string name;
    uint32_t address;  // where it lies with the image at its preferred base
};

struct Pe32Image {
    uint32_t base = 0;
    std::vector<Pe32Section> sections;
    std::vector<Pe32Symbol> symbols;
};

// Little-endian reads from a file's bytes; false past its end.
class FileReader {
public:
    explicit FileReader(const std::string& bytes) : bytes_(bytes) {}
    bool Fits(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    bool U8(uint64_t offset, uint32_t* value) const { return Get(offset, 1, value); }
    bool U16(uint64_t offset, uint32_t* value) const { return Get(offset, 2, value); }
    bool U32(uint64_t offset, uint32_t* value) const { return Get(offset, 4, value); }
    const char* At(uint64_t offset) const { return bytes_.data() + offset; }

private:
    bool Get(uint64_t offset, unsigned size, uint32_t* value) const {
        if (!Fits(offset, size))
            return false;
        *value = 0;
        for (unsigned i = 0; i < size; ++i)
            *value |= uint32_t(uint8_t(bytes_[offset + i])) << (8 * i);
        return true;
    }
    const std::string& bytes_;
};

// Reads file as a PE32 program with a COFF symbol table. Empty when it
// did, else what is wrong with it.
std::string ReadPe32(const std::string& file, Pe32Image* image) {
    const FileReader in(file);
    uint32_t magic = 0, peOffset = 0, signature = 0;
    if (!in.U16(0, &magic) || magic != IMAGE_DOS_SIGNATURE || !in.U32(0x3C, &peOffset))
        return "no DOS header";
    if (!in.U32(peOffset, &signature) || signature != IMAGE_NT_SIGNATURE)
        return "no PE signature";
    const uint64_t header = uint64_t(peOffset) + 4;  // the COFF file header
    uint32_t machine = 0, sectionCount = 0, symbolTable = 0, symbolCount = 0, optionalSize = 0;
    if (!in.U16(header, &machine) || !in.U16(header + 2, &sectionCount) ||
        !in.U32(header + 8, &symbolTable) || !in.U32(header + 12, &symbolCount) ||
        !in.U16(header + 16, &optionalSize))
        return "file header cut off";
    if (machine != IMAGE_FILE_MACHINE_I386)
        return "not an i386 program";
    const uint64_t optional = header + 20;
    if (optionalSize < 32 || !in.U16(optional, &magic) || magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        !in.U32(optional + 28, &image->base))
        return "no PE32 optional header";

    const uint64_t table = optional + optionalSize;
    if (sectionCount == 0 || !in.Fits(table, uint64_t(sectionCount) * 40))
        return "section table missing or cut off";
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = table + 40 * uint64_t(i);
        Pe32Section s;
        in.U32(at + 8, &s.virtualSize);
        in.U32(at + 12, &s.rva);
        in.U32(at + 16, &s.rawSize);
        in.U32(at + 20, &s.rawOffset);
        in.U32(at + 36, &s.characteristics);
        const uint64_t span = std::max(s.virtualSize, s.rawSize);
        if (uint64_t(image->base) + s.rva + span > 0xFFFFFFFFull || span > (64u << 20))
            return "section " + std::to_string(i + 1) + " does not fit in 32 bits";
        if (!in.Fits(s.rawOffset, s.rawSize))
            return "bytes of section " + std::to_string(i + 1) + " lie past the end of the file";
        image->sections.push_back(s);
    }

    const uint64_t kSymbolSize = 18;
    const uint64_t strings = symbolTable + kSymbolSize * symbolCount;
    uint32_t stringsSize = 0;
    if (symbolTable == 0 || symbolCount == 0 || !in.Fits(symbolTable, strings - symbolTable) ||
        !in.U32(strings, &stringsSize) || stringsSize < 4 || !in.Fits(strings, stringsSize))
        return "no COFF symbol table (stripped?)";
    for (uint64_t i = 0; i < symbolCount; ++i) {
        const uint64_t index = i;
        const uint64_t at = symbolTable + kSymbolSize * index;
        uint32_t shortName = 0, nameOffset = 0, value = 0, section = 0, aux = 0;
        in.U32(at, &shortName);
        in.U32(at + 4, &nameOffset);
        in.U32(at + 8, &value);
        in.U16(at + 12, &section);
        in.U8(at + 17, &aux);
        i += aux;  // auxiliary records follow their symbol
        // Section numbers are signed; 0 and below are not in a section.
        if (section == 0 || section >= 0x8000)
            continue;
        if (section > image->sections.size())
            return "symbol " + std::to_string(index) + " in a section that does not exist";
        std::string name;
        if (shortName != 0) {
            name.assign(in.At(at), 8);
            name.resize(strlen(name.c_str()));
        } else {
            if (nameOffset < 4 || nameOffset >= stringsSize)
                return "symbol " + std::to_string(index) + " names outside the string table";
            const char* begin = in.At(strings + nameOffset);
            const char* end = static_cast<const char*>(
                memchr(begin, '\0', stringsSize - nameOffset));
            if (!end)
                return "unterminated name in the string table";
            name.assign(begin, end);
        }
        const uint64_t address =
            uint64_t(image->base) + image->sections[section - 1].rva + value;
        if (address > 0xFFFFFFFFull)
            return "symbol " + name + " lies past 4 GB";
        image->symbols.push_back({name, static_cast<uint32_t>(address)});
    }
    return "";
}

// The address of the one symbol named name, 0 when there is none or more.
uint32_t SymbolAddress(const Pe32Image& image, const std::string& name) {
    uint32_t address = 0;
    int count = 0;
    for (const Pe32Symbol& s : image.symbols)
        if (s.name == name) {
            address = s.address;
            ++count;
        }
    return count == 1 ? address : 0;
}

// Where the next symbol after address lies: the end of the function
// there. 0 when none follows.
uint32_t NextSymbol(const Pe32Image& image, uint32_t address) {
    uint32_t next = 0;
    for (const Pe32Symbol& s : image.symbols)
        if (s.address > address && (next == 0 || s.address < next))
            next = s.address;
    return next;
}

// The return addresses of the direct calls (E8 rel32) to target that lie
// wholly in [start, end).
std::vector<uint32_t> CallsTo(const FrameMemory& memory, uint32_t start, uint32_t end,
                              uint32_t target) {
    std::vector<uint32_t> returns;
    for (uint32_t at = start; at + 5 <= end; ++at) {
        uint8_t call[5];
        if (!memory.Read(at, call, sizeof(call)) || call[0] != 0xE8)
            continue;
        const uint32_t displacement = call[1] | uint32_t(call[2]) << 8 |
                                      uint32_t(call[3]) << 16 | uint32_t(call[4]) << 24;
        if (at + 5 + displacement == target)
            returns.push_back(at + 5);
    }
    return returns;
}

// A folder of the build as Wine sees it through drive Z:, directory form.
std::string WineDir(const std::string& dir) {
    std::string path = "Z:" + dir;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.back() != '\\')
        path.push_back('\\');
    return path;
}

// The first-frame check over the shipped crash fixture's own machine code:
// crash_child faults in FaultHere, which GCC builds without a frame, so
// EBP still points at CallerOne's frame and only the return address on
// top of the stack names CallerOne.
TEST(FramelessReturn, FindsTheCallerInThePe32Fixture) {
    const std::string path = WineDir(LORN_PE32_BIN_DIR) + "crash_child.exe";
    if (!testutil::Exists(path))
        GTEST_SKIP() << "no PE32 build of the crash fixture at " << path
                     << " (scripts/build.sh builds it)";
    const std::string file = testutil::ReadFileBytes(path);
    Pe32Image image;
    ASSERT_EQ("", ReadPe32(file, &image)) << path;

    const uint32_t site = SymbolAddress(image, "_lorn_crash_site");
    const uint32_t faultHere = SymbolAddress(image, "__ZN12_GLOBAL__N_19FaultHereEv");
    const uint32_t callerOne = SymbolAddress(image, "__ZN12_GLOBAL__N_19CallerOneEv");
    const uint32_t callerTwo = SymbolAddress(image, "__ZN12_GLOBAL__N_19CallerTwoEv");
    ASSERT_NE(0u, site);
    ASSERT_NE(0u, faultHere);
    ASSERT_NE(0u, callerOne);
    ASSERT_NE(0u, callerTwo);
    // The faulting store lies in FaultHere.
    ASSERT_LT(faultHere, site);
    ASSERT_EQ(NextSymbol(image, faultHere), site);

    // The image at its preferred base, then a stack far below it.
    ImageMemory memory;
    for (const Pe32Section& s : image.sections) {
        const uint32_t span = std::max(s.virtualSize, s.rawSize);
        if (span == 0)
            continue;
        memory.Add(image.base + s.rva, span, (s.characteristics & IMAGE_SCN_MEM_EXECUTE) != 0);
        const char* raw = file.data() + s.rawOffset;
        memory.Put(image.base + s.rva, std::vector<uint8_t>(raw, raw + s.rawSize));
    }
    const uint32_t kStackBase = 0x0019F000, kStackSize = 0x100;
    ASSERT_LT(kStackBase + kStackSize, image.base);
    memory.Add(kStackBase, kStackSize, false);

    // FaultHere has no frame: it starts with neither "push ebp" nor the
    // hot-patch pad before one.
    uint8_t head[3] = {};
    ASSERT_TRUE(memory.Read(faultHere, head, sizeof(head)));
    EXPECT_NE(0x55, head[0]);
    EXPECT_FALSE(head[0] == 0x8B && head[1] == 0xFF && head[2] == 0x55);
    ASSERT_TRUE(memory.IsCode(site));

    // The calls on the way down, found in the functions' own bytes.
    const std::vector<uint32_t> intoCallerOne =
        CallsTo(memory, callerOne, NextSymbol(image, callerOne), faultHere);
    const std::vector<uint32_t> intoCallerTwo =
        CallsTo(memory, callerTwo, NextSymbol(image, callerTwo), callerOne);
    ASSERT_EQ(1u, intoCallerOne.size());
    ASSERT_EQ(1u, intoCallerTwo.size());

    // CallerOne's frame: the saved EBP of CallerTwo's frame and the return
    // into CallerTwo; below it CallerOne's locals, then the return into
    // CallerOne that FaultHere's call pushed.
    const uint32_t callerTwoFrame = kStackBase + 0xC0;
    const uint32_t callerOneFrame = kStackBase + 0x80;
    const uint32_t top = callerOneFrame - 12;
    memory.PutDword(callerOneFrame, callerTwoFrame);
    memory.PutDword(callerOneFrame + 4, intoCallerTwo[0]);
    memory.PutDword(top, intoCallerOne[0]);

    const uint32_t kNone = 0xEEEEEEEE;
    uint32_t found = kNone;
    EXPECT_TRUE(FindFramelessReturn(site, top, callerOneFrame, memory, &found));
    EXPECT_EQ(Hex8(intoCallerOne[0]), Hex8(found));

    // In CallerOne's body, past the call, its frame is live: the same
    // return address on top is stale, and the chain names CallerTwo next.
    found = kNone;
    EXPECT_FALSE(FindFramelessReturn(intoCallerOne[0], top, callerOneFrame, memory, &found));
    EXPECT_EQ(Hex8(kNone), Hex8(found));
}

// What DumpCallStack logged between the column header and the closing
// line, one entry per address line; the block around it is checked too.
struct StackLine {
    uint64_t address;
    uint64_t frame;
    std::string logical;
    std::string module;
};

// One address line of the report; false when text is not one.
bool ParseStackLine(const std::string& text, StackLine* line) {
    const std::string address = "([0-9A-F]{" + std::to_string(2 * sizeof(void*)) + "})";
    const std::regex pattern("^" + address + " \t\t " + address +
                             " \t\t ([0-9A-F]{4}:[0-9A-F]{8}) \t\t (.*)$");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return false;
    *line = {std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16), m[3], m[4]};
    return true;
}

std::vector<StackLine> DumpAndParse(const CONTEXT& context, std::vector<std::string>* block) {
    CapturedLines captured;
    DumpCallStack(&context);
    std::vector<StackLine> lines;
    const std::vector<std::string>& t = captured.texts;
    const size_t first = kRegisterLines + 3;  // the first address line
    EXPECT_GE(t.size(), first + 2);
    if (t.size() < first + 2)
        return lines;
    EXPECT_EQ(kRegisters, t[0]);
    EXPECT_EQ(kCallStack, t[first - 2]);
    EXPECT_EQ(kColumns, t[first - 1]);
    EXPECT_EQ(kClosing, t.back());
    for (size_t i = first; i + 1 < t.size(); ++i) {
        StackLine line;
        if (ParseStackLine(t[i], &line))
            lines.push_back(line);
        else
            ADD_FAILURE() << "not an address line: " << t[i];
    }
    if (block)
        *block = t;
    return lines;
}

TEST(CallStack, RegisterBlockAndAFaultInFreeMemory) {
    BYTE* freeMemory = static_cast<BYTE*>(VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(nullptr, freeMemory);
    VirtualFree(freeMemory, 0, MEM_RELEASE);
    const uint64_t ip = AddressOf(freeMemory) + 0x123;

    CONTEXT context = {};
#if defined(_WIN64)
    context.Rax = 0x1111111111111111ull;
    context.Rbx = 0x2222222222222222ull;
    context.Rcx = 0x3333333333333333ull;
    context.Rdx = 0x4444444444444444ull;
    context.Rsi = 0x5555555555555555ull;
    context.Rdi = 0x6666666666666666ull;
    context.Rbp = 0x1212121212121212ull;
    context.R8 = 8;
    context.R9 = 9;
    context.R10 = 10;
    context.R11 = 11;
    context.R12 = 12;
    context.R13 = 13;
    context.R14 = 14;
    context.R15 = 15;
    context.Rsp = 0x7777777777777777ull;  // off the stack: the walk stops
    context.Rip = ip;
    context.SegCs = 0x33;
    const std::vector<std::string> registers = {
        "Registers: RAX=1111111111111111 RBX=2222222222222222 RCX=3333333333333333 "
        "RDX=4444444444444444 RSI=5555555555555555 RDI=6666666666666666",
        "Registers: RBP=1212121212121212 R8=0000000000000008 R9=0000000000000009 "
        "R10=000000000000000A R11=000000000000000B",
        "Registers: R12=000000000000000C R13=000000000000000D R14=000000000000000E "
        "R15=000000000000000F",
        "Registers: CS:RIP=0033:" + HexAddress(ip) + " SS:RSP=002B:7777777777777777",
    };
    const std::string firstFrame = "7777777777777777";
#else
    context.Eax = 0x11111111;
    context.Ebx = 0x22222222;
    context.Ecx = 0x33333333;
    context.Edx = 0x44444444;
    context.Esi = 0x55555555;
    context.Edi = 0x66666666;
    context.Esp = 0x77777777;
    context.Eip = static_cast<DWORD>(ip);
    context.Ebp = 0;  // never read
    context.SegCs = 0x23;
    const std::vector<std::string> registers = {
        "Registers: EAX=11111111 EBX=22222222 ECX=33333333 EDX=44444444 ESI=55555555 EDI=66666666",
        "Registers: CS:EIP=0023:" + HexAddress(ip) + " SS:ESP=002B:77777777",
    };
    const std::string firstFrame = "00000000";
#endif
    context.SegSs = 0x2B;
    context.SegDs = 0x2C;
    context.SegEs = 0x2D;
    context.SegFs = 0x53;
    context.SegGs = 0x2E;
    context.EFlags = 0x246;

    std::vector<std::string> block;
    std::vector<StackLine> lines = DumpAndParse(context, &block);
    std::vector<std::string> expected = {kRegisters};
    expected.insert(expected.end(), registers.begin(), registers.end());
    const std::vector<std::string> rest = {
        "Registers: DS=002C ES=002D FS=0053 GS=002E Flags=00000246",
        kCallStack,
        kColumns,
        HexAddress(ip) + " \t\t " + firstFrame + " \t\t 0000:00000000 \t\t ",
        kClosing,
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, block);
    EXPECT_EQ(1u, lines.size());
}

#if defined(_WIN64)

// A real call chain in this process: each level notes where it will return
// to; the innermost captures its context and walks it while the chain's
// frames are still on the stack.
struct CapturedChain {
    CONTEXT context;
    uint64_t returnIntoLevel2 = 0;  // noted by level 3
    uint64_t returnIntoLevel1 = 0;  // noted by level 2
    std::vector<StackLine> lines;
};
volatile int g_chainDepth = 0;

__attribute__((noinline)) void ChainLevel3(CapturedChain* chain) {
    chain->returnIntoLevel2 = AddressOf(__builtin_return_address(0));
    RtlCaptureContext(&chain->context);
    chain->lines = DumpAndParse(chain->context, nullptr);
    ++g_chainDepth;
}

__attribute__((noinline)) void ChainLevel2(CapturedChain* chain) {
    chain->returnIntoLevel1 = AddressOf(__builtin_return_address(0));
    ChainLevel3(chain);
    ++g_chainDepth;
}

__attribute__((noinline)) void ChainLevel1(CapturedChain* chain) {
    ChainLevel2(chain);
    ++g_chainDepth;
}

TEST(CallStack, UnwinderWalksARealChain) {
    CapturedChain chain;
    ChainLevel1(&chain);
    const std::string exe = ExecutablePath();
    const std::vector<StackLine>& lines = chain.lines;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(chain.context.Rip, lines[0].address);
    EXPECT_EQ(chain.context.Rsp, lines[0].frame);
    EXPECT_EQ(chain.returnIntoLevel2, lines[1].address);
    EXPECT_EQ(chain.returnIntoLevel1, lines[2].address);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(exe, lines[i].module) << i;
        EXPECT_EQ("0001:", lines[i].logical.substr(0, 5)) << i;
    }
    // The stack pointer rises with every frame, so the walk ends.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_GT(lines[i].frame, lines[i - 1].frame) << i;
    EXPECT_LE(lines.size(), 257u);
}

#else

// A fake stack in two pages: the first writable, the second read-only.
class FakeStack : public ::testing::Test {
protected:
    void SetUp() override {
        region_ = static_cast<DWORD*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(nullptr, region_);
    }
    void TearDown() override { VirtualFree(region_, 0, MEM_RELEASE); }
    DWORD At(int word) const { return static_cast<DWORD>(AddressOf(region_ + word)); }
    // The frame at word i: saved frame pointer, then return address.
    void Link(int word, DWORD next, DWORD returnAddress) {
        region_[word] = next;
        region_[word + 1] = returnAddress;
    }
    void SealSecondPage() {
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(region_ + 1024, 4096, PAGE_READONLY, &old));
    }
    static DWORD ReturnAddress(int i) {
        return static_cast<DWORD>(AddressOf(reinterpret_cast<const void*>(&TextOf)) + 16 * i);
    }
    DWORD* region_ = nullptr;
};

TEST_F(FakeStack, ChainOfNFramesGivesNPlusOneLines) {
    const std::string exe = ExecutablePath();
    for (int n : {0, 1, 3, 40}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        // Frame i at word 8*i; the last one's saved frame pointer is 0.
        for (int i = 0; i <= n; ++i)
            Link(8 * i, i < n ? At(8 * (i + 1)) : 0, ReturnAddress(i));
        CONTEXT context = {};
        context.Eip = ReturnAddress(100);
        context.Ebp = At(0);
        std::vector<StackLine> lines = DumpAndParse(context, nullptr);
        ASSERT_EQ(static_cast<size_t>(n + 1), lines.size());
        EXPECT_EQ(context.Eip, lines[0].address);
        EXPECT_EQ(At(0), lines[0].frame);
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(ReturnAddress(i - 1), lines[i].address);
            EXPECT_EQ(At(8 * i), lines[i].frame);
        }
        for (const StackLine& line : lines) {
            EXPECT_EQ(exe, line.module);
            EXPECT_EQ("0001:", line.logical.substr(0, 5));
        }
    }
}

TEST_F(FakeStack, BadFramesEndTheWalk) {
    SealSecondPage();
    struct Case {
        const char* what;
        DWORD start;                // EBP of the context
        std::vector<DWORD> frames;  // expected frame column, one per line
    };
    // Frames used below: 0 -> 16 -> 8 (downward), 32 -> 32 (itself),
    // 48 -> 56 + 1 (misaligned), 64 -> second page (read-only),
    // 80 -> 88 -> 96 (well formed, ends with 0).
    Link(0, At(16), ReturnAddress(1));
    Link(16, At(8), ReturnAddress(2));
    Link(8, 0, ReturnAddress(3));
    Link(32, At(32), ReturnAddress(4));
    Link(48, At(56) + 1, ReturnAddress(5));
    Link(56, 0, ReturnAddress(6));
    region_[64] = At(1024 + 8);
    region_[65] = ReturnAddress(7);
    Link(80, At(88), ReturnAddress(8));
    Link(88, At(96), ReturnAddress(9));
    Link(96, 0, ReturnAddress(10));
    const Case cases[] = {
        {"frame pointer 0", 0, {0}},
        {"misaligned frame", At(80) + 2, {At(80) + 2}},
        {"frame in read-only memory", At(1024), {At(1024)}},
        {"next frame below", At(0), {At(0), At(16)}},
        {"next frame is itself", At(32), {At(32)}},
        {"misaligned next frame", At(48), {At(48)}},
        {"read-only next frame", At(64), {At(64)}},
        {"well formed", At(80), {At(80), At(88), At(96)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CONTEXT context = {};
        context.Eip = ReturnAddress(0);
        context.Ebp = c.start;
        std::vector<StackLine> lines = DumpAndParse(context, nullptr);
        std::vector<DWORD> frames;
        for (const StackLine& line : lines)
            frames.push_back(static_cast<DWORD>(line.frame));
        EXPECT_EQ(c.frames, frames);
    }
}

// The walk's probes (IsBadWritePtr on a read-only frame) raise faults that
// the probe catches itself: inside a guarded call, such as a report written
// from a DLL's registration, they never reach the guard and the walk gives
// the same lines.
TEST_F(FakeStack, ProbesInsideAGuardedCallStayTheProbesOwn) {
    SealSecondPage();
    struct Walk {
        CONTEXT context;
        std::vector<StackLine> lines;
    } walk = {};
    walk.context.Eip = ReturnAddress(0);
    walk.context.Ebp = At(1024);
    DWORD code = 1;
    EXPECT_TRUE(RunFaultGuarded(
        [](void* p) {
            Walk* w = static_cast<Walk*>(p);
            w->lines = DumpAndParse(w->context, nullptr);
        },
        &walk, code));
    EXPECT_EQ(0u, code);
    ASSERT_EQ(1u, walk.lines.size());
    EXPECT_EQ(At(1024), static_cast<DWORD>(walk.lines[0].frame));
}

TEST_F(FakeStack, FramelessFunctionsCallerComesSecond) {
    const std::string exe = ExecutablePath();
    const DWORD intoCaller = lorn_test_call_leaf();
    const DWORD leaf =
        static_cast<DWORD>(AddressOf(reinterpret_cast<const void*>(&lorn_test_leaf)));
    // The chain EBP points at: the caller's frame, then one more.
    Link(8, At(16), ReturnAddress(1));
    Link(16, 0, ReturnAddress(2));
    struct Case {
        const char* what;
        DWORD esp;
        DWORD top;                     // the dword at esp, when esp is on the fake stack
        std::vector<DWORD> addresses;  // expected columns
        std::vector<DWORD> frames;
    };
    // The caller's line has the frame EBP points at, as the first line has.
    const Case cases[] = {
        {"the leaf's return address on top", At(0), intoCaller,
         {leaf + 3, intoCaller, ReturnAddress(1)}, {At(8), At(8), At(16)}},
        {"a stack address on top", At(0), At(8), {leaf + 3, ReturnAddress(1)}, {At(8), At(16)}},
        {"unreadable ESP", 0, 0, {leaf + 3, ReturnAddress(1)}, {At(8), At(16)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        region_[0] = c.top;
        CONTEXT context = {};
        context.Eip = leaf + 3;  // the leaf's ret
        context.Esp = c.esp;
        context.Ebp = At(8);
        std::vector<StackLine> lines = DumpAndParse(context, nullptr);
        std::vector<DWORD> addresses, frames;
        for (const StackLine& line : lines) {
            addresses.push_back(static_cast<DWORD>(line.address));
            frames.push_back(static_cast<DWORD>(line.frame));
            EXPECT_EQ(exe, line.module);
            EXPECT_EQ("0001:", line.logical.substr(0, 5));
        }
        EXPECT_EQ(c.addresses, addresses);
        EXPECT_EQ(c.frames, frames);
    }
}

#endif

// ---- The whole crash path, in child processes ----

struct CrashRun {
    thrtest::ChildRun run;
    std::string exe;                      // the child's own path
    std::vector<std::string> fileLines;   // its log files, oldest first
    std::vector<std::string> printed;     // its standard output, as log lines
    std::vector<std::string> dumps;       // dump files in its Log folder
};

std::vector<std::string> FilesIn(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(Wide(pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(Utf8(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

CrashRun RunCrash(const std::string& dir, const std::string& mode) {
    CrashRun crash;
    crash.exe = dir + "launcher.exe";
    EXPECT_TRUE(testutil::CopyProgram("crash_child.exe", crash.exe));
    crash.run = thrtest::RunWithStdOut("\"" + crash.exe + "\" " + mode, dir + "stdout.txt", 30000);
    for (const std::string& name : FilesIn(dir + "Log\\launcher *.log")) {
        std::vector<std::string> lines =
            thrtest::SplitLines(testutil::ReadFileBytes(dir + "Log\\" + name));
        crash.fileLines.insert(crash.fileLines.end(), lines.begin(), lines.end());
    }
    for (const std::string& line : thrtest::SplitLines(crash.run.output))
        if (line.compare(0, 10, "fault-qpc=") != 0)
            crash.printed.push_back(line);
    crash.dumps = FilesIn(dir + "Log\\*.dmp");
    return crash;
}

// The report's texts from the catching line on.
std::vector<std::string> ReportTexts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts = Texts(lines);
    auto start = std::find(texts.begin(), texts.end(), kCatching);
    return std::vector<std::string>(start, texts.end());
}

const std::regex kDumpName(R"(^launcher \d\d\.\d\d\.\d\d\.dmp$)");

TEST(CrashCapture, AccessViolationGivesDumpAndReportInTheFile) {
    // UTF-8 names; the log file holds the report's paths as GBK, '?' for
    // what GBK lacks (the Korean folder).
    const char* folders[] = {"plain", "50%d %s%%", u8"\u6D4B\u8BD5", u8"\uAC8C\uC784"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const std::string scratch = testutil::ScratchDir("crash");
        const std::string dir = scratch + folder + "\\";
        ASSERT_TRUE(CreateDirectoryW(Wide(dir).c_str(), nullptr));
        CrashRun crash = RunCrash(dir, "av");
        ASSERT_TRUE(crash.run.finished);
        EXPECT_EQ(0xC0000005u, crash.run.exitCode);

        // Every line printed also reached the file, in the same order.
        EXPECT_EQ(crash.printed, crash.fileLines);

        const std::vector<std::string> texts = Texts(crash.fileLines);
        ASSERT_FALSE(texts.empty());
        // The faulting store, the image base and the three functions on the
        // way there, innermost first.
        unsigned long long site = 0, base = 0, calls[3] = {};
        ASSERT_EQ(5, sscanf(texts[0].c_str(), "site=%llx base=%llx calls=%llx %llx %llx", &site,
                            &base, &calls[0], &calls[1], &calls[2]))
            << texts[0];

        // Where the faulting instruction lies, from the program file itself.
        const std::string image = testutil::ReadFileBytes(crash.exe);
        ASSERT_GT(image.size(), 4096u);
        const std::vector<Section> sections =
            SectionsOf(reinterpret_cast<const BYTE*>(image.data()));
        const DWORD rva = static_cast<DWORD>(site - base);
        DWORD section = 0;
        for (size_t i = 0; i < sections.size() && !section; ++i)
            if (sections[i].start <= rva && rva <= sections[i].start + sections[i].size)
                section = static_cast<DWORD>(i + 1);
        ASSERT_NE(0u, section);
        char fault[600];
        snprintf(fault, sizeof(fault), "Fault Address: %s %02lX:%08lX %s", HexAddress(site).c_str(),
                 static_cast<unsigned long>(section),
                 static_cast<unsigned long>(rva - sections[section - 1].start),
                 GbkFromUtf8(crash.exe).c_str());

        const std::vector<std::string> report = ReportTexts(crash.fileLines);
        ASSERT_GE(report.size(), 15u);
        EXPECT_EQ(kCatching, report[0]);
        ASSERT_EQ(1u, crash.dumps.size());
        EXPECT_TRUE(std::regex_match(crash.dumps[0], kDumpName)) << crash.dumps[0];
        const std::string dump = dir + "Log\\" + crash.dumps[0];
        EXPECT_EQ("Create MiniDumpFile " + GbkFromUtf8(dump), report[1]);
        EXPECT_EQ("MDMP", testutil::ReadFileBytes(dump).substr(0, 4));
        EXPECT_EQ("Exception Code: C0000005 ACCESS_VIOLATION", report[2]);
        EXPECT_EQ(fault, report[3]);
        EXPECT_EQ(kRegisters, report[4]);
        // The faulting store writes through EAX (RAX), which holds 0.
        const size_t n = kRegisterLines;
        if (RA_THIS_BUILD == RA_X64) {
            EXPECT_EQ(0u, report[5].find("Registers: RAX=0000000000000000 RBX="));
            EXPECT_NE(std::string::npos, report[8].find(":" + HexAddress(site) + " SS:RSP="));
        } else {
            EXPECT_EQ(0u, report[5].find("Registers: EAX=00000000 EBX="));
            EXPECT_NE(std::string::npos, report[6].find(":" + HexAddress(site) + " SS:ESP="));
        }
        EXPECT_EQ(0u, report[4 + n].find("Registers: DS="));
        EXPECT_EQ(kCallStack, report[5 + n]);
        EXPECT_EQ(kColumns, report[6 + n]);
        EXPECT_EQ(kClosing, report.back());
        // The faulting function, its two callers and main, all in the
        // program: after the fault, each line returns from a direct call to
        // the function of the line before (its 5 bytes are read from the
        // file), and no caller is left out. The stack only rises.
        ASSERT_GE(report.size(), n + 12);
        std::vector<StackLine> stack;
        for (size_t i = 7 + n; i < 11 + n; ++i) {
            StackLine line;
            ASSERT_TRUE(ParseStackLine(report[i], &line)) << report[i];
            stack.push_back(line);
        }
        EXPECT_EQ(site, stack[0].address);
        for (size_t i = 0; i < stack.size(); ++i) {
            SCOPED_TRACE(report[7 + n + i]);
            const DWORD lineRva = static_cast<DWORD>(stack[i].address - base);
            const DWORD lineSection = SectionOf(sections, lineRva);
            ASSERT_NE(0u, lineSection);
            const Section& s = sections[lineSection - 1];
            char logical[16];
            snprintf(logical, sizeof(logical), "%04lX:%08lX",
                     static_cast<unsigned long>(lineSection),
                     static_cast<unsigned long>(lineRva - s.start));
            EXPECT_EQ(logical, stack[i].logical);
            EXPECT_EQ(GbkFromUtf8(crash.exe), stack[i].module);
            if (i == 0)
                continue;
            EXPECT_GE(stack[i].frame, stack[i - 1].frame);
            const DWORD callAt = s.raw + (lineRva - s.start) - 5;
            ASSERT_TRUE(lineRva - s.start >= 5 && callAt + 5 <= image.size());
            ASSERT_EQ(0xE8, static_cast<BYTE>(image[callAt]));
            int32_t displacement = 0;
            memcpy(&displacement, image.data() + callAt + 1, sizeof(displacement));
            EXPECT_EQ(HexAddress(calls[i - 1]), HexAddress(stack[i].address + displacement));
        }
        testutil::RemoveTree(scratch);
    }
}

TEST(CrashCapture, FailedOrEmptyDumpStillGivesTheReport) {
    struct Case {
        const char* mode;
        bool creationFails;  // no Log folder yet: the dump file cannot be created
        int error;           // the failing step's error code
    };
    const Case cases[] = {{"nolog", true, 3}, {"emptydump", false, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string dir = testutil::ScratchDir("crash-dump");
        CrashRun crash = RunCrash(dir, c.mode);
        ASSERT_TRUE(crash.run.finished);
        EXPECT_EQ(0xC0000005u, crash.run.exitCode);
        EXPECT_TRUE(crash.dumps.empty());
        EXPECT_EQ(crash.printed, crash.fileLines);

        const std::vector<std::string> report = ReportTexts(crash.fileLines);
        ASSERT_GE(report.size(), 4u);
        size_t next = 1;
        static const std::regex dumpPath(R"(.*\\Log\\launcher \d\d\.\d\d\.\d\d\.dmp)");
        std::string failedPath;
        if (c.creationFails) {
            const std::string prefix = "CExceptionCatch::CreateMiniDumpFile Fail, Error=3, File=";
            ASSERT_EQ(0u, report[1].find(prefix)) << report[1];
            failedPath = report[1].substr(prefix.size());
            EXPECT_NE(std::string::npos, crash.fileLines[1].find("] [Error] ["));
            next = 2;
        }
        ASSERT_GT(report.size(), next + 2);
        // The dump line never claims a dump that is not there: it carries
        // the failing step's code.
        const std::string head = "Create MiniDumpFile ";
        const std::string tail = " Err=" + std::to_string(c.error);
        const std::string& line = report[next];
        ASSERT_GT(line.size(), head.size() + tail.size()) << line;
        ASSERT_EQ(0u, line.find(head)) << line;
        ASSERT_EQ(tail, line.substr(line.size() - tail.size())) << line;
        const std::string path = line.substr(head.size(), line.size() - head.size() - tail.size());
        EXPECT_TRUE(std::regex_match(path, dumpPath)) << path;
        EXPECT_EQ(0u, path.find(dir + "Log\\")) << path;
        if (c.creationFails) {
            EXPECT_EQ(failedPath, path);
        }
        EXPECT_EQ("Exception Code: C0000005 ACCESS_VIOLATION", report[next + 1]);
        EXPECT_EQ(0u, report[next + 2].find("Fault Address: "));
        EXPECT_EQ(kClosing, report.back());
        testutil::RemoveTree(dir);
    }
}

TEST(CrashCapture, HeldHeapsStillGiveTheWholeReportAndEndTheProcess) {
    // Another thread holds every heap of the child when it faults: a report
    // that allocated would wait for good.
    const std::string dir = testutil::ScratchDir("crash-heaps");
    CrashRun crash = RunCrash(dir, "heaplock");
    ASSERT_TRUE(crash.run.finished);
    EXPECT_EQ(0xC0000005u, crash.run.exitCode);

    // Every line, the report with the lines before it, is in the file in
    // the order printed.
    EXPECT_EQ(crash.printed, crash.fileLines);
    const std::vector<std::string> texts = Texts(crash.fileLines);
    ASSERT_FALSE(texts.empty());
    unsigned long long site = 0;
    ASSERT_EQ(1, sscanf(texts[0].c_str(), "site=%llx", &site)) << texts[0];

    const std::vector<std::string> report = ReportTexts(crash.fileLines);
    const size_t n = kRegisterLines;
    ASSERT_GE(report.size(), n + 9);
    EXPECT_EQ(kCatching, report[0]);
    // The system's dump writer allocates, so it cannot finish: the dump
    // line says so, and no dump claims to be there.
    static const std::regex timedOut(
        R"(Create MiniDumpFile .*\\Log\\launcher \d\d\.\d\d\.\d\d\.dmp Err=1460)");
    EXPECT_TRUE(std::regex_match(report[1], timedOut)) << report[1];
    for (const std::string& name : crash.dumps)
        EXPECT_NE("MDMP", testutil::ReadFileBytes(dir + "Log\\" + name).substr(0, 4)) << name;
    EXPECT_EQ("Exception Code: C0000005 ACCESS_VIOLATION", report[2]);
    EXPECT_EQ(0u, report[3].find("Fault Address: " + HexAddress(site) + " ")) << report[3];
    EXPECT_EQ(kRegisters, report[4]);
    EXPECT_EQ(kCallStack, report[5 + n]);
    EXPECT_EQ(kColumns, report[6 + n]);
    StackLine first;
    ASSERT_TRUE(ParseStackLine(report[7 + n], &first)) << report[7 + n];
    EXPECT_EQ(site, first.address);
    EXPECT_EQ(kClosing, report.back());
    testutil::RemoveTree(dir);
}

TEST(CrashCapture, WriterInTroubleNeverKeepsTheProcessAlive) {
    struct Case {
        const char* mode;
        bool reportInFile;
    };
    const Case cases[] = {
        // The fault leaves the log lock held by a line half made.
        {"informat", true},
        // The writer thread is suspended: the handler waits a moment only.
        {"stuck", false},
        // Another thread keeps the log lock for good: the report goes to
        // the standard output alone.
        {"lockheld", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string dir = testutil::ScratchDir("crash-writer");
        CrashRun crash = RunCrash(dir, c.mode);
        ASSERT_TRUE(crash.run.finished);
        EXPECT_EQ(0xC0000005u, crash.run.exitCode);
        const std::vector<std::string> printed = ReportTexts(crash.printed);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(kClosing, printed.back());
        EXPECT_EQ(c.reportInFile, ReportTexts(crash.fileLines) == printed);
        testutil::RemoveTree(dir);
    }
}

}  // namespace
