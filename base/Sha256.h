// SHA-256 (FIPS 180-4), for telling whether a file is still the one a
// launch recorded. Needs no platform, so native tools and tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits. The object is spent after it.
    std::string HexDigest();

private:
    void Block(const uint8_t* block);

    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0;  // bytes so far
};

// The hex digest of size bytes at data.
std::string Sha256Hex(const void* data, size_t size);
