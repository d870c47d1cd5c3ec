// The package manifest and the launcher's stamp: how the elevated launcher
// knows that the files it reads and runs with an administrator's rights are
// the ones the publisher built. No Win32 here: lorntool's native build
// shares it.
//
// The manifest, System32File_2\manifest.txt, is text in GBK, lines ending
// in CR LF:
//
//   lorn-manifest 1
//   <sha-256, 64 lower-case hex digits> <size in bytes, decimal> <path>
//   ...
//
// one line per file, sorted by path byte by byte. The path is the rest of
// the line after the second space (it may hold spaces), relative to the game
// folder, with backslashes: "lornRun.ini", "System32File_2\reg.lorn",
// "redist\setup.exe". No path is empty, absolute, or holds "." or ".."
// parts, and no two name one file on Windows. Anything else makes the whole
// manifest invalid: nothing is then taken as verified.
//
// The manifest lists every file the launcher reads or runs with rights: the
// lists, Start.ini, the script, each installer, each package copy, and each
// library a record registers from inside the game folder. launcher.exe is
// not in it: the launcher carries the manifest's SHA-256 itself.
//
// The stamp is an RCDATA resource named LORNSTAMP in the launcher, STAMP_SIZE
// bytes: STAMP_MAGIC (16 bytes, zero-padded), then the manifest file's
// SHA-256 as 32 raw bytes. The launcher is built with zeros there, which
// means "not stamped"; lorntool's build fills in the digest in the launcher
// it places, before the publisher signs it, so the signature covers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const char PACKAGE_MANIFEST_NAME[];  // "manifest.txt"
extern const char PACKAGE_MANIFEST_PATH[];  // "System32File_2\manifest.txt"
extern const char MANIFEST_FIRST_LINE[];    // "lorn-manifest 1"

struct ManifestEntry {
    // Defined out of line: the size-optimised link-time build of the
    // launcher loses its own clones of the implicit ones (GCC 12).
    ManifestEntry();
    ManifestEntry(std::string path, uint64_t size, std::string sha256);
    ManifestEntry(const ManifestEntry&);
    ManifestEntry(ManifestEntry&&) noexcept;
    ManifestEntry& operator=(const ManifestEntry&);
    ManifestEntry& operator=(ManifestEntry&&) noexcept;
    ~ManifestEntry();

    std::string path;    // relative to the game folder, GBK, backslashes
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

// The manifest's bytes for entries (sorted here; entries are not checked).
std::string WriteManifest(std::vector<ManifestEntry> entries);

// Reads manifest bytes. False, with the 1-based line and a reason, when they
// are no valid manifest; entries are then empty. Two paths that differ only
// in the case of ASCII letters are refused as one file; lorntool refuses
// other case pairs when it builds, and the launcher looks paths up without
// regard to case.
bool ParseManifest(const std::string& bytes, std::vector<ManifestEntry>& entries,
                   int* errorLine = nullptr, std::string* reason = nullptr);

// A relative path as the manifest holds it: GBK characters whole (a lead
// byte with its trail byte), backslashes, no empty, "." or ".." parts, not
// absolute. lorntool builds every path it writes with it.
bool IsManifestPath(const std::string& path);

const size_t STAMP_SIZE = 48;
const size_t STAMP_MAGIC_SIZE = 16;
extern const char STAMP_MAGIC[STAMP_MAGIC_SIZE];  // "lorn-stamp 1", zero-padded
extern const char STAMP_RESOURCE_NAME[];          // "LORNSTAMP"

enum StampState {
    STAMP_NONE,      // no stamp resource, or not of this form
    STAMP_EMPTY,     // reserved, never filled in: the package is not verified
    STAMP_FILLED,    // holds a manifest digest
};

// Reads a stamp resource's bytes; for STAMP_FILLED, sha256 gets the digest
// as 64 lower-case hex digits.
StampState ReadStamp(const void* data, size_t size, std::string* sha256);

// The resource's bytes holding sha256 (64 hex digits); empty when it is
// not a digest.
std::string StampBytes(const std::string& sha256);
