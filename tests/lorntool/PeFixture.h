// Small Windows images made byte by byte for lorntool's tests, so that the
// native build needs no built launcher: PE32 or PE32+ headers, a code
// section and a resource section. The resource directory holds an icon and
// three RT_RCDATA resources: one named DECOY that holds a filled stamp of
// its own (0xAA digest bytes) and lies first in the file, the stamp named
// LORNSTAMP, and a numbered one. Whatever finds the stamp by its bytes
// finds the decoy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tooltest {

struct PeParts {
    bool plus = false;          // PE32+ for x86-64, else PE32 for i386
    bool stamp = true;          // the LORNSTAMP resource (else the name is LORNSTAMQ)
    size_t certificate = 0;     // bytes of a certificate table at the end: signed
};

// The image and the file offsets of the fields tests change.
struct PeFixture {
    std::string bytes;
    size_t checksumAt = 0;         // the optional header's CheckSum
    size_t resourceEntryAt = 0;    // the resource directory's data directory entry
    size_t securityEntryAt = 0;    // the security directory's entry
    size_t rsrcSectionAt = 0;      // the resource section's header
    size_t rcdataTargetAt = 0;     // the root's RT_RCDATA entry: its target
    size_t rcdataIdAt = 0;         // the same entry's type number
    size_t stampNameAt = 0;        // the name LORNSTAMP, a counted UTF-16 string
    size_t stampEntryAt = 0;       // LORNSTAMP's entry in the RT_RCDATA table: name, target
    size_t stampLanguagesAt = 0;   // LORNSTAMP's language table
    size_t stampLanguageAt = 0;    // its first language entry: its target
    size_t stampDataEntryAt = 0;   // its data entry: RVA, then size
    size_t stampAt = 0;            // the stamp's 48 bytes
    size_t decoyAt = 0;            // the decoy's 48 bytes
    size_t certificateAt = 0;      // the certificate table, when signed
};

PeFixture MakePe(const PeParts& parts);

// What a build places for the fixture as launcher.exe of a package whose
// manifest file holds manifest: the fixture with the manifest's SHA-256
// as its stamp, without its signature, its checksum made anew.
std::string Stamped(const PeFixture& fixture, const std::string& manifest);

// The PE checksum, computed here another way than lorntool does: every
// 16-bit word summed in 64 bits, the sum folded at the end.
uint32_t ChecksumOf(std::string bytes, size_t checksumAt);

// The 32-bit little-endian number at offset.
uint32_t Le32At(const std::string& bytes, size_t offset);
void PutLe32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace tooltest
