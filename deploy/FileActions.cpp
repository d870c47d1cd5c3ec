#include "deploy/FileActions.h"

#include <cstring>
#include <vector>

#include "base/Handles.h"
#include "deploy/PathMacros.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

bool IsBelowWorkDir(const std::string& workDir, const std::string& path) {
    std::string prefix = workDir;
    AddTrailingBackslash(prefix);
    return path.compare(0, prefix.size(), prefix) == 0;
}

void CreateFileFolder(const std::string& filePath) {
    std::string dir = GetFileDir(filePath);
    if (dir != filePath)
        CreateDirectories(dir);
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    return CopyFileW(FilePathW(source).c_str(), FilePathW(target).c_str(), FALSE) != FALSE;
}

bool SameFileContents(const std::string& source, const std::string& target) {
    FileHandle a(OpenFileForReading(source));
    FileHandle b(OpenFileForReading(target));
    LARGE_INTEGER sizeA, sizeB;
    if (!a || !b || !GetFileSizeEx(a.get(), &sizeA) || !GetFileSizeEx(b.get(), &sizeB) ||
        sizeA.QuadPart != sizeB.QuadPart)
        return false;
    const DWORD kChunk = 64 * 1024;
    std::vector<char> bufferA(kChunk), bufferB(kChunk);
    for (;;) {
        DWORD gotA = 0, gotB = 0;
        if (!ReadFile(a.get(), bufferA.data(), kChunk, &gotA, nullptr) ||
            !ReadFile(b.get(), bufferB.data(), kChunk, &gotB, nullptr) || gotA != gotB)
            return false;
        if (gotA == 0)
            return true;
        if (memcmp(bufferA.data(), bufferB.data(), gotA) != 0)
            return false;
    }
}

bool MakeDirectory(const std::string& path) {
    return CreateDirectoryW(FilePathW(path).c_str(), nullptr) != FALSE;
}

bool DeleteFileAt(const std::string& path) {
    return DeleteFileW(FilePathW(path).c_str()) != FALSE;
}

bool RemoveEmptyDirectory(const std::string& path) {
    return RemoveDirectoryW(FilePathW(path).c_str()) != FALSE;
}

int CollectFile(const std::string& workDir, const std::string& path) {
    if (IsBelowWorkDir(workDir, path))
        return 1;
    const std::string systemFile = ExpandPathMacros(path);
    if (systemFile.empty() || !PathExists(systemFile) || IsDirectoryPath(systemFile))
        return 0;
    const std::string packageCopy = GetPackagePath(workDir, path);
    CreateFileFolder(packageCopy);
    return CopyFileOver(systemFile, packageCopy) ? 1 : 0;
}
