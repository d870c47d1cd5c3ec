#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/ByteString.h"
#include "base/FaultGuard.h"
#include "common/RegMark.h"
#include "common/TestUtil.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"
#include "deploy/DllActions.h"
#include "fs/PathUtil.h"

using namespace testutil;

namespace {

const DWORD kShellWaitMs = 20000;

std::string SystemRegsvr() {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    return std::string(system) + "\\regsvr32.exe";
}

// A folder holding a copy of regmark.dll; workDir is the folder without its
// trailing backslash.
struct DllFolder {
    explicit DllFolder(const char* name) : dir(ScratchDir(name)) {
        EXPECT_TRUE(CopyProgram("regmark.dll", dir + "regmark.dll"));
        workDir = dir.substr(0, dir.size() - 1);
    }
    std::string dir;
    std::string workDir;
};

struct CommandText {
    std::string program;
    std::string parameters;
};

void SetCommand(CRegsvrCommandAction& action, const CommandText& text) {
    action.program = text.program;
    action.parameters = text.parameters;
}

TEST(DllActions, CommandTextHelpers) {
    EXPECT_EQ(SystemRegsvr(), ResolveRegsvrProgram("regsvr32"));
    EXPECT_EQ(SystemRegsvr(), ResolveRegsvrProgram("REGSVR32.EXE"));
    EXPECT_EQ("C:\\tools\\regsvr32.exe", ResolveRegsvrProgram("C:\\tools\\regsvr32.exe"));

    struct Unregister {
        const char* in;
        const char* out;
    };
    const Unregister unregister[] = {
        {"/s C:\\a.dll", "/u /s C:\\a.dll"},
        {"/s \"C:\\a b\\a.dll\"", "/u /s \"C:\\a b\\a.dll\""},
        {"C:\\a.dll /s", "C:\\a.dll /u /s"},
        {"C:\\a.dll", "/u C:\\a.dll"},
        {"/u /s C:\\a.dll", "/u /s C:\\a.dll"},
        {"/sx C:\\a.dll", "/u /sx C:\\a.dll"},
    };
    for (const Unregister& u : unregister)
        EXPECT_EQ(u.out, UnregisterParameters(u.in)) << u.in;

    struct Split {
        const char* program;
        const char* parameters;
        bool runs;
        const char* runProgram;
        const char* runParameters;
    };
    const Split splits[] = {
        {"regsvr32", "/s a.dll", true, "regsvr32", "/s a.dll"},
        {"", "regsvr32 /s a.dll", true, "regsvr32", "/s a.dll"},
        {"abc", "regsvr32 /s a.dll", true, "regsvr32", "/s a.dll"},
        {"abcd", "regsvr32 /s a.dll", false, "", ""},
        {"", "regsvr32", false, "", ""},
        {"", " regsvr32 /s", false, "", ""},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(std::string(s.program) + "|" + s.parameters);
        std::string p, a;
        EXPECT_EQ(s.runs, SplitRegsvrCommand(s.program, s.parameters, p, a));
        if (s.runs) {
            EXPECT_EQ(s.runProgram, p);
            EXPECT_EQ(s.runParameters, a);
        }
    }
}

TEST(DllActions, RegisterExportIsCalledInProcess) {
    DllFolder folder("dllreg");
    CDllRegisterAction action;
    action.dllPath = "%WorkPath%\\regmark.dll";
    EXPECT_EQ(1, action.Install(folder.workDir));
    std::vector<RegMark> marks = ReadRegMarks(folder.dir);
    ASSERT_EQ(1u, marks.size());
    EXPECT_EQ("register", marks[0].what);
    EXPECT_EQ(GetModulePath(), marks[0].program);

    // No export, no file: skipped quietly.
    ASSERT_TRUE(CopyProgram("noexport.dll", folder.dir + "noexport.dll"));
    action.dllPath = "%WorkPath%\\noexport.dll";
    EXPECT_EQ(0, action.Install(folder.workDir));
    action.dllPath = "%WorkPath%\\absent.dll";
    EXPECT_EQ(0, action.Install(folder.workDir));
    EXPECT_EQ(1u, ReadRegMarks(folder.dir).size());
}

TEST(DllActions, RegistrationCommandsRunTheSystemRegsvr32) {
    struct Case {
        const char* name;
        const char* program;
        const char* parameters;
    };
    const Case cases[] = {
        {"program and parameters", "regsvr32", "/s %WorkPath%\\regmark.dll"},
        {"whole command in the parameters", "", "regsvr32 /s %WorkPath%\\regmark.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DllFolder folder("regsvr");
        CRegsvrCommandAction action;
        SetCommand(action, {c.program, c.parameters});
        EXPECT_EQ(1, action.Install(folder.workDir));
        std::vector<RegMark> marks = WaitForRegMarks(folder.dir, 1, kShellWaitMs);
        ASSERT_EQ(1u, marks.size());
        EXPECT_EQ("register", marks[0].what);
        EXPECT_TRUE(EqualsNoCaseMb(SystemRegsvr(), marks[0].program)) << marks[0].program;

        // The uninstall form unregisters the same file.
        EXPECT_EQ(1, action.Uninstall(folder.workDir));
        marks = WaitForRegMarks(folder.dir, 2, kShellWaitMs);
        ASSERT_EQ(2u, marks.size());
        EXPECT_EQ("unregister", marks[1].what);
    }
}

TEST(DllActions, CommandsThatRunNothing) {
    DllFolder folder("regsvr-none");
    ASSERT_TRUE(CopyProgram("fake_installer.exe", folder.dir + "fake_installer.exe"));
    const CommandText installs[] = {
        {"abcd", "regsvr32 /s %WorkPath%\\regmark.dll"},  // a program of exactly 4 bytes
        {folder.dir + "fake_installer.exe", "/s %WorkPath%\\regmark.dll"},
        {"", "rundll32 %WorkPath%\\regmark.dll"},
    };
    for (const CommandText& text : installs) {
        CRegsvrCommandAction action;
        SetCommand(action, text);
        EXPECT_EQ(0, action.Install(folder.workDir)) << text.program << "|" << text.parameters;
    }
    CRegsvrCommandAction unregistration;
    SetCommand(unregistration, {"regsvr32", "/u /s %WorkPath%\\regmark.dll"});
    EXPECT_EQ(0, unregistration.Uninstall(folder.workDir));
    Sleep(2000);
    EXPECT_TRUE(ReadRegMarks(folder.dir).empty());
    EXPECT_FALSE(Exists(folder.dir + "installer.log"));
}

TEST(DllActions, ProgramTheShellCannotStartIsAFailure) {
    DllFolder folder("regsvr-absent");
    const std::string absent = folder.dir + "absent\\regsvr32.exe";
    const CommandText commands[] = {
        {absent, "/s %WorkPath%\\regmark.dll"},
        {"", absent + " /s %WorkPath%\\regmark.dll"},
    };
    for (const CommandText& text : commands) {
        SCOPED_TRACE(text.program + "|" + text.parameters);
        CRegsvrCommandAction action;
        SetCommand(action, text);
        EXPECT_EQ(0, action.Install(folder.workDir));
        EXPECT_EQ(0, action.Uninstall(folder.workDir));
    }
    EXPECT_TRUE(ReadRegMarks(folder.dir).empty());
}

TEST(DllActions, DllUninstallUnregistersInProcess) {
    DllFolder folder("dllunreg");
    CDllRegisterAction action;
    action.dllPath = "%WorkPath%\\regmark.dll";
    EXPECT_EQ(1, action.Uninstall(folder.workDir));
    std::vector<RegMark> marks = ReadRegMarks(folder.dir);
    ASSERT_EQ(1u, marks.size());
    EXPECT_EQ("unregister", marks[0].what);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_TRUE(EqualsNoCaseMb(self, marks[0].program)) << marks[0].program;
    // A library that is not there unregisters nothing.
    action.dllPath = "%WorkPath%\\absent.dll";
    EXPECT_EQ(0, action.Uninstall(folder.workDir));
}

// Sets the callee-saved registers to junk and writes through null, so a
// resume that restores no more than the stack and instruction pointers
// hands the caller junk. Never returns: the frame pointer is overwritten
// too, which the compiler cannot be told of.
void ClobberAndFault(void*) {
#if defined(__x86_64__)
    __asm__ __volatile__(
        "movq $-1, %%rbx\n\t"
        "movq $-1, %%rsi\n\t"
        "movq $-1, %%rdi\n\t"
        "movq $-1, %%r12\n\t"
        "movq $-1, %%r13\n\t"
        "movq $-1, %%r14\n\t"
        "movq $-1, %%r15\n\t"
        "pcmpeqd %%xmm6, %%xmm6\n\t"
        "pcmpeqd %%xmm7, %%xmm7\n\t"
        "pcmpeqd %%xmm8, %%xmm8\n\t"
        "pcmpeqd %%xmm9, %%xmm9\n\t"
        "pcmpeqd %%xmm10, %%xmm10\n\t"
        "pcmpeqd %%xmm11, %%xmm11\n\t"
        "pcmpeqd %%xmm12, %%xmm12\n\t"
        "pcmpeqd %%xmm13, %%xmm13\n\t"
        "pcmpeqd %%xmm14, %%xmm14\n\t"
        "pcmpeqd %%xmm15, %%xmm15\n\t"
        "movq $-1, %%rbp\n\t"
        "movl $1, 0\n\t"
        :
        :
        : "rbx", "rsi", "rdi", "r12", "r13", "r14", "r15", "xmm6", "xmm7", "xmm8", "xmm9",
          "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
#else
    // Values left on the x87 stack too: the caller's float code needs it empty.
    __asm__ __volatile__(
        "movl $-1, %%ebx\n\t"
        "movl $-1, %%esi\n\t"
        "movl $-1, %%edi\n\t"
        "fld1\n\t"
        "fld1\n\t"
        "fld1\n\t"
        "movl $-1, %%ebp\n\t"
        "movl $1, 0\n\t"
        :
        :
        : "ebx", "esi", "edi", "memory");
#endif
}

int* volatile g_nowhere = nullptr;

void WriteThroughNull(void*) {
    *g_nowhere = 1;
}

void Count(void* counter) {
    ++*static_cast<int*>(counter);
}

void ThrowAndCatch(void* caught) {
    try {
        throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
        *static_cast<bool*>(caught) = true;
    }
}

// The x87 stack depth; 0 when it is empty.
int X87Depth() {
#if defined(__x86_64__)
    return 0;
#else
    unsigned short status = 0;
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    int top = (status >> 11) & 7;
    return top == 0 ? 0 : 8 - top;
#endif
}

TEST(FaultGuard, FaultEndsTheCallAndTheThreadGoesOn) {
    // Kept across the calls in callee-saved registers, where the compiler
    // chooses to; a resume with junk in them shows here or crashes.
    const double scale = 1.5 + static_cast<double>(GetCurrentThreadId() % 2);
    double total = 0;
    int faults = 0;
    const FaultGuardFn faulting[] = {&WriteThroughNull, &ClobberAndFault, &ClobberAndFault};
    for (FaultGuardFn fn : faulting) {
        DWORD code = 0;
        if (!RunFaultGuarded(fn, nullptr, code))
            ++faults;
        EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
        EXPECT_EQ(0, X87Depth());
        total += scale;
    }
    EXPECT_EQ(3, faults);
    EXPECT_EQ(3 * scale, total);

    int counter = 0;
    DWORD code = 1;
    EXPECT_TRUE(RunFaultGuarded(&Count, &counter, code));
    EXPECT_EQ(1, counter);
    EXPECT_EQ(0u, code);
}

TEST(FaultGuard, ExceptionsHandledInsideAreNoFault) {
    bool caught = false;
    DWORD code = 1;
    EXPECT_TRUE(RunFaultGuarded(&ThrowAndCatch, &caught, code));
    EXPECT_TRUE(caught);
    EXPECT_EQ(0u, code);
}

struct Nested {
    bool innerReturned = true;
    DWORD innerCode = 0;
};

void FaultAfterAGuardedFault(void* nested) {
    Nested* n = static_cast<Nested*>(nested);
    n->innerReturned = RunFaultGuarded(&WriteThroughNull, nullptr, n->innerCode);
    *g_nowhere = 2;
}

TEST(FaultGuard, NestedGuardsEachCatchTheirOwnFault) {
    Nested nested;
    DWORD code = 0;
    EXPECT_FALSE(RunFaultGuarded(&FaultAfterAGuardedFault, &nested, code));
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
    EXPECT_FALSE(nested.innerReturned);
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), nested.innerCode);
}

// The head of the calling thread's exception list (NT_TIB.ExceptionList).
void* ExceptionListHead() {
    void* head;
#if defined(__x86_64__)
    __asm__ __volatile__("movq %%gs:0, %0" : "=r"(head) : : "memory");
#else
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
#endif
    return head;
}

volatile int g_never = 0;

__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (g_never)  // never: no end the compiler can see
        return 0;
    return Recurse(depth + 1) + pad[0];
}

void OverflowStack(void*) {
    g_never = Recurse(0);
}

void RaiseOwnCode(void*) {
    RaiseException(0xE0474441, 0, 0, nullptr);
}

void RaiseMsvcThrow(void*) {
    static int object = 0;
    const ULONG_PTR args[] = {0x19930520, reinterpret_cast<ULONG_PTR>(&object), 0, 0};
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, sizeof(void*) == 8 ? 4 : 3, args);
}

#if defined(__x86_64__)
void ThrowOut(void*) {
    throw std::runtime_error("escapes the call");
}
#endif

// Fills the stack below the caller's frame with junk, as the caller's later
// calls do with the stack a caught call abandoned.
__attribute__((noinline)) void UseStack() {
    volatile unsigned char junk[32768];
    for (size_t i = 0; i < sizeof junk; ++i)
        junk[i] = 0xCC;
}

// Each kind of exception that ends a guarded call, three times over on one
// thread, each time followed by C++ exceptions thrown and caught outside
// and inside a guard: the thread's exception list is as it was before the
// call, and the dispatcher's record of the caught exception is not left on
// it to break the next throw.
TEST(FaultGuard, AfterEachCaughtCallTheThreadThrowsAndIsGuardedAgain) {
    struct Case {
        const char* name;
        FaultGuardFn fn;
        DWORD code;
    };
    const Case cases[] = {
        {"access violation", &WriteThroughNull, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)},
        {"stack overflow", &OverflowStack, static_cast<DWORD>(EXCEPTION_STACK_OVERFLOW)},
        {"MSVC C++ exception", &RaiseMsvcThrow, 0xE06D7363},
#if defined(__x86_64__)
        // An i686 MinGW throw raises no system exception (see FaultGuard.h).
        {"MinGW C++ exception", &ThrowOut, 0x20474343},
#endif
        {"RaiseException", &RaiseOwnCode, 0xE0474441},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* const before = ExceptionListHead();
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            DWORD code = 0;
            EXPECT_FALSE(RunFaultGuarded(c.fn, nullptr, code));
            EXPECT_EQ(c.code, code) << std::hex << code;
            // Checked before the throw: one that walks dead records may end
            // the process, even with exit code 0.
            ASSERT_EQ(before, ExceptionListHead());

            UseStack();
            bool caught = false;
            try {
                throw std::runtime_error("after the fault");
            } catch (const std::runtime_error&) {
                caught = true;
            }
            EXPECT_TRUE(caught);

            caught = false;
            code = 1;
            EXPECT_TRUE(RunFaultGuarded(&ThrowAndCatch, &caught, code));
            EXPECT_TRUE(caught);
            EXPECT_EQ(0u, code);
            EXPECT_EQ(before, ExceptionListHead());
        }
    }
}

// The floating-point control words; mxcsr is 0 without SSE.
struct FloatControl {
    unsigned short x87;
    unsigned int mxcsr;
};

FloatControl ReadFloatControl() {
    FloatControl f = {0, 0};
    __asm__ __volatile__("fnstcw %0" : "=m"(f.x87));
    if (IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE))
        __asm__ __volatile__("stmxcsr %0" : "=m"(f.mxcsr));
    return f;
}

bool Impersonating() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        return false;
    CloseHandle(token);
    return true;
}

// Flips the rounding of both units (to towards zero, or back from it).
void FlipRoundingAndFault(void*) {
    FloatControl f = ReadFloatControl();
    f.x87 ^= 0x0C00;
    __asm__ __volatile__("fldcw %0" : : "m"(f.x87));
    if (f.mxcsr != 0) {
        f.mxcsr ^= 0x6000;
        __asm__ __volatile__("ldmxcsr %0" : : "m"(f.mxcsr));
    }
    *g_nowhere = 1;
}

void ImpersonateAndFault(void*) {
    if (ImpersonateSelf(SecurityImpersonation))
        *g_nowhere = 1;
}

void RevertAndFault(void*) {
    if (RevertToSelf())
        *g_nowhere = 1;
}

// What a caught call changed of the thread's floating-point control and
// impersonation is undone: the caller goes on as before the call.
TEST(FaultGuard, CaughtCallGivesBackFloatControlAndImpersonation) {
    struct Case {
        const char* name;
        bool impersonating;  // before the call
        FaultGuardFn fn;
    };
    const Case cases[] = {
        {"rounding", false, &FlipRoundingAndFault},
        {"impersonation taken", false, &ImpersonateAndFault},
        {"impersonation dropped", true, &RevertAndFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.impersonating) {
            ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
        }
        ASSERT_EQ(c.impersonating, Impersonating());
        const FloatControl before = ReadFloatControl();
        DWORD code = 0;
        EXPECT_FALSE(RunFaultGuarded(c.fn, nullptr, code));
        EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code) << std::hex << code;
        const FloatControl after = ReadFloatControl();
        EXPECT_EQ(before.x87, after.x87) << std::hex << after.x87;
        EXPECT_EQ(before.mxcsr, after.mxcsr) << std::hex << after.mxcsr;
        EXPECT_EQ(c.impersonating, Impersonating());
        RevertToSelf();
    }
}

// Every case of guardcases.dll through the launcher's own registration
// call, twice over on the same thread: an exception that leaves the export
// is a failed action with its code, whatever the code; one the DLL handles
// itself is no business of the guard's, and the registration counts as
// done. The second round shows the thread whole after each case, the
// overflow's guard page put back included.
TEST(DllActions, GuardedRegistrationTableOfCases) {
    struct Case {
        const char* name;
        int status;
        DWORD code;
    };
    const Case cases[] = {
        {"ok", APPLY_DONE, 0},
        {"probe", APPLY_DONE, 0},
        {"catch", APPLY_DONE, 0},
        {"msvc", APPLY_FAILED, 0xE06D7363},
#if defined(__x86_64__)
        // An i686 MinGW throw raises no system exception (see FaultGuard.h).
        {"gcc", APPLY_FAILED, 0x20474343},
#endif
        {"raise", APPLY_FAILED, 0xE0474441},
        {"av", APPLY_FAILED, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)},
        {"div", APPLY_FAILED, static_cast<DWORD>(EXCEPTION_INT_DIVIDE_BY_ZERO)},
        {"overflow", APPLY_FAILED, static_cast<DWORD>(EXCEPTION_STACK_OVERFLOW)},
    };
    for (int round = 1; round <= 2; ++round) {
        const std::string dir = ScratchDir(("dllguard" + std::to_string(round)).c_str());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const std::string dll = dir + "guard_" + c.name + ".dll";
            ASSERT_TRUE(CopyProgram("guardcases.dll", dll));
            DWORD error = 1;
            EXPECT_EQ(c.status, RegisterLibrary(dll, error));
            EXPECT_EQ(c.code, error) << std::hex << error;

            // The export was entered, and went on to its end exactly when
            // the registration counts as done.
            std::vector<std::string> marks;
            for (const RegMark& mark : ReadRegMarks(dir))
                if (mark.what.compare(0, strlen(c.name), c.name) == 0)
                    marks.push_back(mark.what);
            std::vector<std::string> expected = {c.name};
            if (c.status == APPLY_DONE)
                expected.push_back(std::string(c.name) + " done");
            EXPECT_EQ(expected, marks);
            if (c.status == APPLY_FAILED) {
                // What the abandoned call left behind may still run its
                // code: the library stays loaded.
                EXPECT_NE(nullptr, GetModuleHandleA(dll.c_str()));
            }
        }
    }
}

}  // namespace
