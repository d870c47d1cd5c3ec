// A DLL without registration exports.
#include <windows.h>

extern "C" __declspec(dllexport) int NothingToRegister() {
    return 0;
}
