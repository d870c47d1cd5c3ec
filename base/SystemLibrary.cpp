#include "base/SystemLibrary.h"

#include <atomic>

#include "base/WinText.h"

namespace {

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD flags);
typedef BOOL(WINAPI* SetDllDirectoryFn)(LPCWSTR path);

// The LOAD_LIBRARY_SEARCH_* flags need the system's support (Windows 8, or
// Windows 7 with its loader update): it is there when kernel32 exports
// SetDefaultDllDirectories.
bool HasSearchFlags() {
    static std::atomic<int> known(-1);
    int value = known.load();
    if (value < 0) {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        value = kernel && GetProcAddress(kernel, "SetDefaultDllDirectories") ? 1 : 0;
        known = value;
    }
    return value == 1;
}

std::wstring SystemFolderPath(const char* name) {
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    std::wstring path(folder, length);
    if (path[path.size() - 1] != L'\\')
        path += L'\\';
    return path + Wide(name);
}

}  // namespace

bool RestrictDllSearch() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return false;
    SetDefaultDllDirectoriesFn setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return true;
    // Older systems: the current folder at least leaves the search.
    SetDllDirectoryFn setDirectory = reinterpret_cast<SetDllDirectoryFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    if (setDirectory)
        setDirectory(L"");
    return false;
}

HMODULE LoadSystemLibrary(const char* name) {
    if (HasSearchFlags()) {
        // A bare name, so the manifest's side-by-side assemblies apply; the
        // search itself is the system folder alone.
        if (HMODULE module = LoadLibraryExW(Wide(name).c_str(), nullptr,
                                            LOAD_LIBRARY_SEARCH_SYSTEM32))
            return module;
    }
    return LoadSystemLibraryByPath(name);
}

HMODULE LoadSystemLibraryByPath(const char* name) {
    const std::wstring path = SystemFolderPath(name);
    if (path.empty())
        return nullptr;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool IsAbsolutePath(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') {
        const char drive = path[0];
        return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    }
    // \\server\share\... and \\?\X:\...: at least one character of the
    // server after the two backslashes.
    return path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

HMODULE LoadLibraryByFullPath(const std::string& path) {
    if (!IsAbsolutePath(path)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    // The loader takes no longer path.
    const std::wstring wide = Wide(path);
    if (wide.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // With the search flags, the process's restricted search would leave out
    // the DLL's own folder; ask for it explicitly. Without them, the altered
    // search order puts the DLL's folder in the program folder's place.
    const DWORD flags = HasSearchFlags()
                            ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                            : LOAD_WITH_ALTERED_SEARCH_PATH;
    return LoadLibraryExW(wide.c_str(), nullptr, flags);
}
