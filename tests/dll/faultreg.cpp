// A DLL whose registration export faults: it leaves the regmark.dll mark
// ("register|<program>|<time>" in regmark.log beside the DLL), so a test
// can tell the export ran, then writes through a null pointer.
#include <windows.h>

#include "RegMarkLog.h"

namespace {

HMODULE g_self = nullptr;
// Read through volatile, so the compiler cannot see the null and make the
// store a trap instruction: the fault must be an access violation.
int* volatile g_nowhere = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        g_self = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    WriteRegMark(g_self, "register");
    *g_nowhere = 1;
    return S_OK;
}
