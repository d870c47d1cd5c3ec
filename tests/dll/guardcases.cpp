// A DLL whose registration export misbehaves in the way its file name says,
// for the tests of the launcher's guarded registration call. Copied as
// guard_<case>.dll; each copy leaves the regmark.dll mark
// ("<case>|<program>|<time>" in regmark.log beside it) when its export is
// entered and, for the cases that go on to succeed, "<case> done" before it
// returns S_OK.
//   ok         returns S_OK
//   fail       returns E_FAIL, as a registration that did not work does
//   probe      probes unreadable and unwritable memory with IsBadReadPtr and
//              IsBadWritePtr, which catch their own access violations
//   catch      throws a C++ exception and catches it itself
//   msvc       lets a C++ exception escape the way MSVC-built code raises
//              one (0xE06D7363, not continuable)
//   gcc        lets a real C++ exception of this compiler escape (x86-64:
//              a system exception, 0x20474343)
//   raise      RaiseException with a code of its own, 0xE0474441
//   av         writes through a null pointer
//   div        divides an integer by zero
//   overflow   recurses until the stack overflows
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "RegMarkLog.h"

namespace {

HMODULE g_self = nullptr;
// Read through volatile, so the compiler can neither see the null or the
// zero nor turn the faults into traps of another kind.
int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_hundred = 100;

std::string CaseName() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(g_self, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.rfind('\\') + 1);
    const size_t dot = name.rfind('.');
    name = name.substr(0, dot);
    return name.compare(0, 6, "guard_") == 0 ? name.substr(6) : name;
}

__attribute__((noinline)) int Deeper(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (g_zero < 0)  // never: the recursion has no end the compiler can see
        return 0;
    return Deeper(depth + 1) + pad[0];
}

HRESULT Succeed(const std::string& name) {
    WriteRegMark(g_self, (name + " done").c_str());
    return S_OK;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        g_self = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    const std::string name = CaseName();
    WriteRegMark(g_self, name.c_str());
    if (name == "ok")
        return Succeed(name);
    if (name == "probe") {
        void* const unmapped = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x10));
        if (!IsBadReadPtr(unmapped, 8) || !IsBadWritePtr(unmapped, 8))
            return E_UNEXPECTED;
        return Succeed(name);
    }
    if (name == "catch") {
        try {
            throw std::runtime_error("handled inside");
        } catch (const std::runtime_error&) {
            return Succeed(name);
        }
    }
    if (name == "msvc") {
        // _CxxThrowException's raise: magic number, object, throw info (and,
        // on x86-64, the image base the two are relative to).
        static int object = 0;
        const ULONG_PTR args[] = {0x19930520, reinterpret_cast<ULONG_PTR>(&object), 0,
                                  reinterpret_cast<ULONG_PTR>(g_self)};
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, sizeof(void*) == 8 ? 4 : 3, args);
    }
    if (name == "gcc")
        throw std::runtime_error("escapes the export");
    if (name == "raise")
        RaiseException(0xE0474441, 0, 0, nullptr);
    if (name == "av")
        *g_nowhere = 1;
    if (name == "div")
        return static_cast<HRESULT>(g_hundred / g_zero);
    if (name == "overflow")
        return Deeper(0);
    if (name == "fail")
        return E_FAIL;
    return S_OK;
}

// Leaves "unregister <case>"; "slow" takes a second and a half first,
// "unregfail" fails (its registration succeeds).
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    const std::string name = CaseName();
    WriteRegMark(g_self, ("unregister " + name).c_str());
    if (name == "slow")
        Sleep(1500);
    return name == "unregfail" ? E_FAIL : S_OK;
}
