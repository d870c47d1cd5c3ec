// Deployment figures:
//  1. 1,000 file records of 4 KiB through CDeployEngine::Deploy against a
//     bare loop of CopyFileA doing the same copies (goal: ratio <= 1.25),
//     once with destinations behind "%Windows%\" and once absolute.
//  2. Decoding a script of 100,000 records: records/s, MB/s, and the
//     decode's share of a whole Deploy of that script.
//   deploy_bench.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/DeployScript.h"
#include "common/TestUtil.h"
#include "deploy/DeployAction.h"
#include "deploy/DeployEngine.h"
#include "deploy/PathMacros.h"
#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "io/DataBuf.h"

using namespace testutil;
using testscript::ScriptBuilder;

namespace {

const int kFiles = 1000;
const int kFileSize = 4096;
const int kRecords = 100000;

double NowMs() {
    // The frequency is queried once, on the first call, and every later counter reading is turned
    // into milliseconds against it.
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

// v is taken by value so that sorting leaves the caller's samples alone. For an even count this
// picks the upper middle: four samples give the third smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Hands each record to CreateActionForRecord, so the list decoded in memory is built of the same
// action types Deploy builds.
class ActionFactory : public CSerialFactory {
public:
    std::unique_ptr<CSerializable> CreateObject(const unsigned char* record,
                                                int available) override {
        return CreateActionForRecord(record, available);
    }
};

// The trailing backslash is removed because callers join paths with their own backslash and hand
// the bare folder to GetPackagePath.
std::string WorkDir(const char* name) {
    std::string dir = ScratchDir(name);
    RemoveTrailingBackslash(dir);
    return dir;
}

bool WriteScript(const std::string& work, const ScriptBuilder& script) {
    std::string folder = work + "\\" + PACKAGE_FOLDER;
    return CreateDirectories(folder) && script.WriteTo(folder + "\\reg.lorn");
}

// The destinations lie in one folder, named behind the Windows folder macro
// (what scripts usually do) or as absolute paths.
void FileCopies(int rounds, bool macroPaths) {
    const std::string work = WorkDir("depbench-files");
    // The process id keeps this run's folder under the Windows folder apart from any other run's.
    const std::string token = Format("depbench-%lu", GetCurrentProcessId());
    // target is where the copies actually land. named is the same place as the script spells it:
    // behind the %Windows% macro, or the absolute path itself.
    const std::string target = macroPaths ? GetWindowsDir() + token + "\\"
                                          : ScratchDir("depbench-target");
    const std::string named = macroPaths ? "%Windows%\\" + token + "\\" : target;
    std::string content(kFileSize, '\0');
    // A varying byte pattern, so the check after the warm-up can tell real content from an empty
    // or zero-filled file.
    for (int i = 0; i < kFileSize; ++i)
        content[i] = static_cast<char>(i * 31 + 7);

    ScriptBuilder script;
    std::vector<std::string> sources, destinations;
    for (int i = 0; i < kFiles; ++i) {
        std::string path = named + Format("f%04d.dat", i);
        // Each source lies in the package folder, at the path GetPackagePath derives from its
        // destination name. All sources share one folder, so only the first one creates it.
        std::string source = GetPackagePath(work, path);
        if (i == 0)
            CreateDirectories(GetFileDir(source));
        if (!WriteFileBytes(source, content)) {
            printf("cannot write %s\n", source.c_str());
            exit(1);
        }
        script.File(path);
        sources.push_back(source);
        destinations.push_back(target + Format("f%04d.dat", i));
    }
    if (!WriteScript(work, script)) {
        printf("cannot write the script\n");
        exit(1);
    }

    CDeployEngine engine;
    engine.Deploy(work);  // warm-up: every destination exists from here on
    // Timing runs only after Deploy has been shown to copy every file byte for byte.
    for (int i = 0; i < kFiles; ++i)
        if (ReadFileBytes(destinations[i]) != content) {
            printf("deploy did not copy %s\n", destinations[i].c_str());
            exit(1);
        }

    std::vector<double> deployMs, bareMs;
    // Alternating which goes first keeps cache effects off either side.
    for (int r = 0; r < 2 * rounds; ++r) {
        // Turns with r mod 4 equal to 0 or 3 belong to Deploy. With rounds 2, r = 0..3 runs
        // Deploy, copy, copy, Deploy, so each side goes first equally often and each collects
        // rounds samples.
        const bool deployTurn = (r % 4 == 0 || r % 4 == 3);
        double t0 = NowMs();
        if (deployTurn) {
            engine.Deploy(work);
        } else {
            // FALSE lets CopyFileA overwrite, matching Deploy, which writes over destinations that
            // already exist after the warm-up.
            for (int i = 0; i < kFiles; ++i)
                CopyFileA(sources[i].c_str(), destinations[i].c_str(), FALSE);
        }
        (deployTurn ? deployMs : bareMs).push_back(NowMs() - t0);
    }
    const double deploy = Median(deployMs);
    const double bare = Median(bareMs);
    printf("file records: %d x %d bytes, %s destinations, %d rounds (medians)\n", kFiles,
           kFileSize, macroPaths ? "%Windows% macro" : "absolute", rounds);
    printf("  Deploy            %8.1f ms  (%.1f us per record)\n", deploy, deploy * 1000 / kFiles);
    printf("  bare CopyFileA    %8.1f ms  (%.1f us per copy)\n", bare, bare * 1000 / kFiles);
    // A ratio of 1.25 means Deploy takes a quarter longer than the bare copies; for example, 500
    // ms against 400 ms.
    printf("  ratio             %8.3f  (goal <= 1.25)\n", deploy / bare);
    RemoveTree(work);
    RemoveTree(target);
}

void Decoding(int rounds) {
    const std::string work = WorkDir("depbench-decode");
    // Directory records under a folder that does not exist: each install is
    // one macro expansion and one failing CreateDirectoryA, nothing is made.
    ScriptBuilder script;
    for (int i = 0; i < kRecords; ++i)
        script.Directory(Format("%%Windows%%\\depbench-no-parent\\folder%06d", i));
    // image holds the script bytes that are decoded in memory each round, apart from any file
    // reading.
    const std::string image = script.Bytes();
    if (!WriteScript(work, script)) {
        printf("cannot write the script\n");
        exit(1);
    }

    ActionFactory factory;
    std::vector<double> decodeMs, loadMs, deployMs;
    for (int r = 0; r < rounds; ++r) {
        CSerialList list;
        // The factory is set before decoding so that the list can build one action per record.
        list.SetFactory(&factory);
        double t0 = NowMs();
        bool ok = DecodeScript(list, reinterpret_cast<const unsigned char*>(image.data()),
                               image.size());
        double t1 = NowMs();
        // A decode that yields other than kRecords actions stops the bench, so partial work is
        // never timed.
        if (!ok || list.Count() != static_cast<size_t>(kRecords)) {
            printf("decode failed\n");
            exit(1);
        }
        decodeMs.push_back(t1 - t0);

        CDataBuf buf;
        double t2 = NowMs();
        // Times reading the script file alone, the other half of Deploy's load besides decoding.
        buf.LoadFile(work + "\\" + PACKAGE_FOLDER + "\\reg.lorn");
        loadMs.push_back(NowMs() - t2);

        CDeployEngine engine;
        double t3 = NowMs();
        engine.Deploy(work);
        deployMs.push_back(NowMs() - t3);
        // Checks that Deploy loaded every record, so the whole-Deploy time covers the same work as
        // the decode.
        if (engine.GetActions().Count() != static_cast<size_t>(kRecords)) {
            printf("deploy loaded %u records\n", static_cast<unsigned>(engine.GetActions().Count()));
            exit(1);
        }
    }
    const double decode = Median(decodeMs);
    const double deploy = Median(deployMs);
    const double mb = static_cast<double>(image.size()) / (1024.0 * 1024.0);
    printf("decoding: %d directory records, %.2f MB, %d rounds (medians)\n", kRecords, mb, rounds);
    printf("  decode            %8.1f ms  %.0f records/s  %.1f MB/s\n", decode,
           kRecords / (decode / 1000), mb / (decode / 1000));
    printf("  file load         %8.1f ms\n", Median(loadMs));
    // Decode share is decode over whole Deploy: a 50 ms decode in a 400 ms Deploy prints 12.5%.
    printf("  whole Deploy      %8.1f ms  (decode share %.1f%%)\n", deploy, 100 * decode / deploy);
    RemoveTree(work);
}

}  // namespace

int main(int argc, char** argv) {
    // Anything below 1, including a non-numeric argument that atoi reads as 0, becomes 1, so each
    // Median has at least one sample.
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    if (rounds < 1)
        rounds = 1;
    // Macro destinations are timed first, then absolute ones, then decoding, each with its own
    // scratch folders removed at the end.
    FileCopies(rounds, true);
    FileCopies(rounds, false);
    Decoding(rounds);
    return 0;
}
