// A DLL whose registration export faults: it leaves the regmark.dll mark
// ("register|<program>|<time>" in regmark.log beside the DLL), so a test
// can tell the export ran, then writes through a null pointer.
#include <windows.h>

#include <string>

namespace {

HMODULE g_self = nullptr;
// Read through volatile, so the compiler cannot see the null and make the
// store a trap instruction: the fault must be an access violation.
int* volatile g_nowhere = nullptr;

void Mark() {
    char dll[MAX_PATH] = {};
    GetModuleFileNameA(g_self, dll, MAX_PATH);
    std::string log = dll;
    log = log.substr(0, log.rfind('\\') + 1) + "regmark.log";
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long time =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    std::string line = std::string("register|") + program + "|" + std::to_string(time) + "\r\n";
    HANDLE file = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        g_self = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    Mark();
    *g_nowhere = 1;
    return S_OK;
}
