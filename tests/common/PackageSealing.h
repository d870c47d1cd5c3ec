// Sealing a test's game folder as a publisher's build does: the manifest of
// the files named, and the launcher's stamp written with its digest
// (through the system's resource update, not lorntool's).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/Gbk.h"
#include "base/Sha256.h"
#include "base/WinText.h"
#include "common/TestUtil.h"
#include "deploy/PackageManifest.h"

namespace testseal {

// Fills in the stamp resource of the launcher at path with digest.
inline bool StampLauncher(const std::string& path, const std::string& digest) {
    const std::string bytes = StampBytes(digest);
    if (bytes.size() != STAMP_SIZE)
        return false;
    HANDLE update = BeginUpdateResourceW(Wide(path).c_str(), FALSE);
    if (!update)
        return false;
    const BOOL put = UpdateResourceW(update, MAKEINTRESOURCEW(10), L"LORNSTAMP",
                                     MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
                                     const_cast<char*>(bytes.data()), STAMP_SIZE);
    return EndUpdateResourceW(update, !put) && put;
}

// Writes the manifest of the files (paths relative to dir, GBK) as they are
// now into dir (without a trailing backslash); its digest, or empty when a
// file cannot be read or the manifest cannot be written.
inline std::string WriteFolderManifest(const std::string& dir, const std::vector<std::string>& files) {
    std::vector<ManifestEntry> entries;
    for (const std::string& file : files) {
        const std::string bytes = testutil::ReadFileBytes(dir + "\\" + Utf8FromGbk(file));
        if (bytes.empty())
            return std::string();
        ManifestEntry entry;
        entry.path = file;
        entry.size = bytes.size();
        entry.sha256 = Sha256Hex(bytes.data(), bytes.size());
        entries.push_back(entry);
    }
    const std::string manifest = WriteManifest(entries);
    if (!testutil::WriteFileBytes(dir + "\\" + PACKAGE_MANIFEST_PATH, manifest))
        return std::string();
    return Sha256Hex(manifest.data(), manifest.size());
}

}  // namespace testseal
