// An owned block of raw bytes with an exact size. Callers read and write
// data and length directly; the class does no growth management.
#pragma once

#include <cstdint>
#include <string>

class CDataBuf {
public:
    CDataBuf() {}
    virtual ~CDataBuf();
    CDataBuf(const CDataBuf&) = delete;
    CDataBuf& operator=(const CDataBuf&) = delete;

    // Gives the buffer exactly len bytes. The block is kept as it is when
    // len equals the current length; with init the bytes are zeroed. On
    // allocation failure one error line is logged and the buffer ends empty.
    // True when a block is held afterwards (New(0) on an empty buffer holds
    // none).
    bool New(uint32_t len, int init);

    // Replaces the contents with the whole file, opened without sharing.
    // True only when every byte was read. A file that cannot be opened
    // leaves the buffer unchanged; a short read leaves what was read.
    bool LoadFile(const std::string& path);

    // Owned block; null exactly when no block is held.
    unsigned char* data = nullptr;
    // Bytes in the block; 0 when empty.
    uint32_t length = 0;

private:
    void Free();
};
