// libFuzzer target for the text form's reader (compile). Every input gets a
// verdict without a fault: an error with its place, or a script the launcher
// loads, whose dump compiles back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzCommon.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string image, error;
    if (!CompileScript(text, "fuzz.toml", image, error)) {
        Check(error.compare(0, 10, "fuzz.toml:") == 0);
        return 0;
    }
    ScriptScan scan;
    ScanScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), scan);
    Check(scan.loads);
    std::string dumped, again;
    Check(DumpScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), dumped,
                     error));
    Check(CompileScript(dumped, "dump.toml", again, error));
    Check(again == image);
    return 0;
}
