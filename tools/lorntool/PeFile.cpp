/*
 * Reads the machine field from the file header of a Windows program or library and names it for
 * messages. PeMachine reads at most kHeadBytes of the file and passes them to PeMachineOf.
 * PeMachineOf follows e_lfanew to the "PE\0\0" signature and takes the two bytes after it. A
 * result of 0 means the answer failed at some step: the file would not open, it has no MZ start,
 * the offset runs past the bytes read, or the signature is not there.
 */
#include "tools/lorntool/PeFile.h"

#include <cstdio>

#ifdef _WIN32
#include "base/WinText.h"
#endif

namespace {

// The headers lie at the start: the DOS header's e_lfanew (at 0x3C) points
// at "PE\0\0", which the 20-byte file header follows, its machine first.
const size_t kHeadBytes = 4096;

// Builds a little-endian value. Each byte goes through unsigned char first, so a byte above 0x7F
// does not sign-extend into the higher bits. The caller must make sure bytes at through at+3
// exist; PeMachineOf's 0x40 minimum covers the read at 0x3C.
uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

uint16_t PeMachineOf(const std::string& bytes) {
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return 0;
    const uint32_t pe = Le32(bytes, 0x3C);
    // Testing pe > size first keeps the subtraction from wrapping. The 6 bytes hold the 4-byte
    // signature and the 2-byte machine. Example: e_lfanew 0x80 in a 4096-byte head reads the
    // machine from bytes 0x84 and 0x85.
    if (pe > bytes.size() || bytes.size() - pe < 6 || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[pe + 4]) |
                                 static_cast<unsigned char>(bytes[pe + 5]) << 8);
}

uint16_t PeMachine(const std::string& path) {
#ifdef _WIN32
    FILE* file = _wfopen(Wide(path).c_str(), L"rb");
#else
    FILE* file = fopen(path.c_str(), "rb");
#endif
    if (!file)
        return 0;
    std::string bytes(kHeadBytes, '\0');
    // A short file shrinks the buffer to what fread returned, so PeMachineOf's size checks see the
    // real length. Headers that lie beyond the first 4096 bytes give 0.
    bytes.resize(fread(&bytes[0], 1, bytes.size(), file));
    fclose(file);
    return PeMachineOf(bytes);
}

std::string DescribeMachine(uint16_t machine) {
    const char* name = machine == PE_MACHINE_I386    ? "i386"
                       : machine == PE_MACHINE_AMD64 ? "x86-64"
                       : machine == PE_MACHINE_ARM64 ? "ARM64"
                       : machine == 0x01C4           ? "ARM"
                                                     : "another machine";
    // Eight bytes fit "0x", four hex digits and the NUL, since machine is 16 bits wide.
    char hex[8];
    snprintf(hex, sizeof(hex), "0x%04X", machine);
    return std::string(name) + " (PE machine " + hex + ")";
}
