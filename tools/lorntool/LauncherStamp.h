// launcher.exe as a file: the stamp resource that carries the package
// manifest's SHA-256 (deploy/PackageManifest.h), the Authenticode
// signature, and the PE checksum over both. PE32 and PE32+ alike. The
// resource is found the way the loader finds it, through the resource
// directory (type RT_RCDATA, the entry named LORNSTAMP, its first
// language) and the section table, never by looking for its bytes. Every
// offset, count and size in the file is checked against the bytes there
// are: a damaged file is a failure with a reason, never a read outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "deploy/PackageManifest.h"

enum LauncherKind {
    LAUNCHER_STAMP = 1,      // a PE image with the stamp resource
    LAUNCHER_NO_STAMP = 2,   // a sound PE image without it: an older launcher
    LAUNCHER_NOT_PE = 3,     // no "MZ" and "PE\0\0" headers: no Windows program at all
    LAUNCHER_MALFORMED = 4,  // PE headers, resource directory, stamp or signature broken
};

struct LauncherImage {
    int kind = 0;
    std::string reason;              // LAUNCHER_MALFORMED: what is broken, for messages
    uint16_t machine = 0;            // IMAGE_FILE_MACHINE_*
    size_t checksumOffset = 0;       // the optional header's CheckSum field
    size_t stampOffset = 0;          // LAUNCHER_STAMP: the resource's STAMP_SIZE bytes
    StampState stamp = STAMP_NONE;   // LAUNCHER_STAMP: STAMP_EMPTY or STAMP_FILLED
    std::string stampSha256;         // STAMP_FILLED: the digest it holds, hex
    // The security directory (IMAGE_DIRECTORY_ENTRY_SECURITY): the
    // certificate table's file offset and size, and where the entry lies in
    // the file (0 when the image has no such entry). A size other than 0 is
    // a signature; lorntool does not verify it.
    size_t securityEntry = 0;
    uint32_t certificateOffset = 0;
    uint32_t certificateSize = 0;
    bool Signed() const { return certificateSize != 0; }
};

// Reads bytes as a launcher. Returns image.kind.
int InspectLauncher(const std::string& bytes, LauncherImage& image);

// The PE checksum of bytes (the one in the optional header): their 16-bit
// little-endian words added with the carries folded back in, the 4 bytes
// at checksumOffset taken as zero and an odd last byte as a word of its
// own, plus the file's length.
uint32_t PeChecksum(const std::string& bytes, size_t checksumOffset);

// What StampLauncher did to a launcher.
struct StampOutcome {
    int kind = 0;                  // InspectLauncher's verdict on the bytes given
    bool stamped = false;          // the digest is filled in
    bool signatureRemoved = false;  // a signature was dropped to stamp the file
};

// Fills in sha256 (64 hex digits) as the stamp of a launcher with the
// stamp resource, in place: first its signature is removed, if it has one
// (the security directory entry cleared, the certificate table at the
// file's end cut off), since the stamp changes what it signs; then the
// digest is written, and the checksum computed again. A launcher without
// the resource, or no PE image, is left as it is. False, with error
// saying why and bytes unchanged, for a malformed one, and for one whose
// stamp does not read back once written (it lies over the headers or the
// resource directory).
bool StampLauncher(std::string& bytes, const std::string& sha256, StampOutcome& outcome,
                   std::string& error);
