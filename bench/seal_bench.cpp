// What checking the package costs on a first start with a large installer:
// the SHA-256 of a 100 MB file as the decision checks it, and its checked
// copy into the cache as a launcher with rights makes it, against a bare
// CopyFileW of the same file. Medians of a few runs, in ms, file cache warm.
//   seal_bench.exe [megabytes] [runs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/common/PackageSealing.h"
#include "../tests/common/TestUtil.h"
#include "base/WinText.h"
#include "fs/FileOps.h"
#include "launch/PackageSeal.h"

using namespace testutil;

namespace {

double Now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? atoi(argv[1]) : 100;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    std::string dir = ScratchDir("bench-seal");
    dir.pop_back();
    CreateDirectories(dir + "\\redist");
    CreateDirectories(dir + "\\System32File_2");
    std::string bytes(static_cast<size_t>(megabytes) * 1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string installer = dir + "\\redist\\setup.exe";
    if (!WriteFileBytes(installer, bytes)) {
        printf("cannot write %s\n", installer.c_str());
        return 1;
    }
    bytes.clear();
    bytes.shrink_to_fit();
    const std::string digest = testseal::WriteFolderManifest(dir, {"redist\\setup.exe"});
    PackageSeal seal;
    seal.OpenWithStamp(dir, STAMP_FILLED, digest);
    if (seal.State() != SEAL_VALID) {
        printf("the seal does not open: %s\n", seal.Describe().c_str());
        return 1;
    }
    const std::wstring copyTarget = Wide(dir + "\\plain-copy.exe");
    std::vector<double> tCheck, tPlace, tCopy;
    seal.Check(installer, nullptr);  // warm the file cache
    for (int i = 0; i < runs; ++i) {
        double start = Now();
        if (!seal.Check(installer, nullptr))
            return 1;
        tCheck.push_back(Now() - start);

        PayloadCache cache;
        start = Now();
        if (cache.Place(seal, installer, nullptr).empty())
            return 1;
        tPlace.push_back(Now() - start);
        cache.Clear();

        DeleteFileW(copyTarget.c_str());
        start = Now();
        if (!CopyFileW(Wide(installer).c_str(), copyTarget.c_str(), FALSE))
            return 1;
        tCopy.push_back(Now() - start);
    }
    const double check = Median(tCheck), place = Median(tPlace), copy = Median(tCopy);
    printf("%d MB installer, %d runs (medians, ms)\n", megabytes, runs);
    printf("check in place (the decision, SHA-256):  %8.1f  %6.1f MB/s\n", check,
           megabytes * 1000.0 / check);
    printf("checked copy into the cache:             %8.1f\n", place);
    printf("bare CopyFileW of the same file:         %8.1f\n", copy);
    printf("what checking adds to a first start:     %8.1f  (the decision's check and the checked "
           "copy)\n", check + place);
    DeleteFileW(copyTarget.c_str());
    RemoveTree(dir);
    return 0;
}
