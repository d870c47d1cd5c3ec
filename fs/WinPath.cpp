#include "fs/WinPath.h"

#include "base/WinText.h"

namespace {

// The absolute, normalised form of a path as the system resolves it; the
// path unchanged when it cannot.
std::wstring FullPath(const std::wstring& path) {
    // The first call asks for the size including the NUL and the second gives the length without
    // it; a result not below size means the path grew between the calls.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (n == 0 || n >= size)
        return path;
    full.resize(n);
    return full;
}

}  // namespace

std::wstring FilePathW(const std::string& path) {
    std::wstring wide = Wide(path);
    if (wide.size() < MAX_PATH || wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    wide = FullPath(wide);
    if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0)
        return wide;
    if (wide.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + wide.substr(2);
    return L"\\\\?\\" + wide;
}

bool ShortPathW(const std::string& path, std::wstring& wide, size_t limit) {
    wide = Wide(path);
    if (wide.size() < limit)
        return true;
    // wide is cleared so that a too-long text cannot be used by mistake after a false result.
    wide.clear();
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

std::string FullPathOf(const std::string& path) {
    return Utf8(FullPath(Wide(path)));
}

HANDLE OpenFileForReading(const std::string& path) {
    return CreateFileW(FilePathW(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool PathExists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(FilePathW(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectoryPath(const std::string& path) {
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(FilePathW(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
