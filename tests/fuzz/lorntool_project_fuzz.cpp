// libFuzzer target for the project reader and the check of the package it
// describes, as build runs them before writing. Every input gets a verdict
// without a fault; a project that loads has a script the launcher loads,
// and the check's verdict is its worst finding. Sources are looked up in a
// scratch folder holding a few files, removed at exit; nothing is written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/fuzz/FuzzCommon.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Project.h"
#include "tools/lorntool/ScriptScan.h"

namespace {

std::string g_dir;

void Put(const std::string& name, const std::string& bytes) {
    FILE* file = fopen((g_dir + "/" + name).c_str(), "wb");
    Check(file != nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

void RemoveScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/lorntool_project_fuzz_XXXXXX";
    Check(mkdtemp(pattern) != nullptr);
    g_dir = pattern;
    std::atexit(RemoveScratch);
    Check(fsys::MakeDirs(g_dir + "/staging"));
    Put("a.ini", "A");
    Put("staging/setup.exe", "MZ");
    Put("staging/game.exe", "MZ");
    Put("staging/launcher.exe", "MZ");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = g_dir + "/p.toml";
    ProjectOptions options;
    ProjectBuild build;
    std::string error;
    const int loaded = LoadProjectText(text, path, options, build, error);
    Check(loaded == CHECK_CLEAN || loaded == CHECK_INVALID || loaded == CHECK_USAGE);
    if (loaded != CHECK_CLEAN) {
        Check(!error.empty());
        return 0;
    }
    ScriptScan scan;
    ScanScript(reinterpret_cast<const unsigned char*>(build.files.script.data()),
               build.files.script.size(), scan);
    Check(scan.loads);
    for (const PackageCopy& copy : build.files.copies) {
        GamePlace place;
        Check(PlaceOfPackageCopy(std::string(), copy, place) == PLACE_INSIDE);
        Check(place.key == copy.key);
    }
    build.files.dir = g_dir + "/out";
    std::vector<PackageFinding> findings;
    const int verdict = CheckPackage(build.files, ProjectPlaces(build), findings);
    int worst = CHECK_CLEAN;
    for (const PackageFinding& f : findings) {
        Check(!FormatPackageFinding(f).empty());
        if (f.level == FINDING_ERROR)
            worst = CHECK_INVALID;
        else if (f.level == FINDING_WARNING && worst == CHECK_CLEAN)
            worst = CHECK_WARNINGS;
    }
    Check(verdict == worst);
    return 0;
}
