// A COM server stand-in whose registration exports leave a mark: each call
// appends "register|<program>|<time>" or "unregister|<program>|<time>" to
// regmark.log beside the DLL, naming the program that called it (time in
// 100 ns units since 1601).
#include <windows.h>

#include "RegMarkLog.h"

namespace {

HMODULE g_self = nullptr;

void Mark(const char* what) {
    WriteRegMark(g_self, what);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        g_self = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    Mark("register");
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    Mark("unregister");
    return S_OK;
}
