// libFuzzer target for launcher.exe's stamp (tools/lorntool/LauncherStamp.h),
// as build and check read the launcher. Any bytes get a verdict without a
// read outside them. A launcher with the stamp resource either takes a
// digest that reads back, with its checksum right and its signature gone,
// or is refused unchanged; any other file is left as it is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzCommon.h"
#include "tools/lorntool/LauncherStamp.h"

namespace {

const char kDigest[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    LauncherImage image;
    const int kind = InspectLauncher(bytes, image);
    Check(kind >= LAUNCHER_STAMP && kind <= LAUNCHER_MALFORMED);
    Check((kind == LAUNCHER_MALFORMED) == !image.reason.empty());
    std::string stamped = bytes;
    StampOutcome outcome;
    std::string error;
    const bool ok = StampLauncher(stamped, kDigest, outcome, error);
    Check(outcome.kind == kind);
    Check(ok == error.empty());
    if (!ok || !outcome.stamped) {
        Check(kind != LAUNCHER_MALFORMED || !ok);
        Check(stamped == bytes);
        return 0;
    }
    Check(kind == LAUNCHER_STAMP);
    Check(stamped.size() == (image.Signed() ? image.certificateOffset : bytes.size()));
    LauncherImage again;
    Check(InspectLauncher(stamped, again) == LAUNCHER_STAMP);
    Check(again.stamp == STAMP_FILLED && again.stampSha256 == kDigest && !again.Signed());
    Check(Le32(stamped, again.checksumOffset) == PeChecksum(stamped, again.checksumOffset));
    return 0;
}
