// libFuzzer target for lorntool's dump and check. Every input must get a
// verdict without a fault; an input that loads must dump, and its dump must
// compile back to the same bytes. dump and check agree with the launcher's
// decoder on which inputs load, and check says why from the item the
// decoder stopped at. The same bytes also go to the readers of the headers
// check meets in a game folder (a PE file's machine, an installer package's
// Template), which must answer without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"
#include "tests/fuzz/FuzzCommon.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/MsiFile.h"
#include "tools/lorntool/PeFile.h"
#include "tools/lorntool/TextForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string msiTemplate;
    if (MsiTemplateOf(bytes, msiTemplate))
        Check(msiTemplate.size() < size);
    if (PeMachineOf(bytes) != 0)
        Check(size >= 0x40 && data[0] == 'M' && data[1] == 'Z');

    CSerialList list;
    const bool loads = DecodeActions(list, data, size);

    std::vector<Finding> findings;
    const int verdict = CheckScript(data, size, nullptr, findings);
    Check((verdict == CHECK_INVALID) == !loads);
    if (!loads) {
        Check(!findings.empty() && findings[0].level == FINDING_ERROR);
        Check(findings[0].message.find("the decoder rejects") == std::string::npos);
    }

    std::string text, error;
    const bool dumped = DumpScript(data, size, text, error);
    Check(dumped == loads);
    if (!dumped) {
        Check(!error.empty());
        return 0;
    }
    std::string image;
    Check(CompileScript(text, "fuzz.toml", image, error));
    Check(image == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
