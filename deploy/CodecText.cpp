// The one platform call of the codec, kept apart so the codec itself builds
// without Win32.
#include <windows.h>

#include <vector>

#include "deploy/Codec.h"

// Texts are used as ANSI paths and command lines, so the ANSI code page is
// the target (it is also the OEM code page on the machines we serve).
std::string Utf16LeToAnsi(const unsigned char* units, int count) {
    if (count <= 0)
        return std::string();
    std::vector<wchar_t> wide(count);
    for (int i = 0; i < count; ++i)
        wide[i] = static_cast<wchar_t>(units[2 * i] | (units[2 * i + 1] << 8));
    int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string text(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), count, &text[0], size, nullptr, nullptr);
    return text;
}
