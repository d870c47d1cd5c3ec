// The demo package's COM server stand-in: registering it records who did it
// under HKCU\Software\LornDemo\Com, one value per registering program.
#include <windows.h>

#include <string>

namespace {

void Record(const char* what) {
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string name = program;
    name = std::string(what) + " by " + name.substr(name.rfind('\\') + 1);
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\LornDemo\\Com", &key) != ERROR_SUCCESS)
        return;
    DWORD one = 1;
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    RegCloseKey(key);
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    Record("registered");
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    Record("unregistered");
    return S_OK;
}
