// libFuzzer target for the deployment script decoder. Besides running under
// the sanitizers, every script that loads must survive a round trip: its
// encoding loads again to the same records and the same bytes. A trace must
// not change the verdict, and must name the item of every failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CSerialList list;
    const bool loaded = DecodeActions(list, data, size);
    CSerialList traced;
    DecodeTrace trace(data);
    Check(DecodeActions(traced, data, size, &trace) == loaded);
    Check(traced.Count() == list.Count());
    Check((trace.Fault() == nullptr) == loaded);
    if (!loaded) {
        Check(list.Count() == 0);
        return 0;
    }
    const std::string image = EncodeScript(list);
    Check(!image.empty());
    CSerialList again;
    Check(DecodeActions(again, reinterpret_cast<const uint8_t*>(image.data()), image.size()));
    Check(again.Count() == list.Count());
    Check(EncodeScript(again) == image);
    return 0;
}
