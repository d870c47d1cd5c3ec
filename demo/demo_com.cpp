// The demo package's COM server stand-in: registering it records who did it
// under HKCU\Software\LornDemo\Com, one value per registering program.
#include <windows.h>

#include <string>

namespace {

void Record(const wchar_t* what) {
    wchar_t program[32768] = {};
    GetModuleFileNameW(nullptr, program, 32768);
    std::wstring name = program;
    name = std::wstring(what) + L" by " + name.substr(name.rfind(L'\\') + 1);
    HKEY key = nullptr;
    if (RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\LornDemo\\Com", &key) != ERROR_SUCCESS)
        return;
    DWORD one = 1;
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    RegCloseKey(key);
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    Record(L"registered");
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    Record(L"unregistered");
    return S_OK;
}
