/*
 * Keeps one heap byte block whose size always equals length. New reallocates only when the size
 * changes, and Free keeps data and length in step.
 */
#include "io/DataBuf.h"

#include <cstring>
#include <new>

#include "log/Log.h"

CDataBuf::~CDataBuf() {
    Free();
}

void CDataBuf::Free() {
    delete[] data;
    data = nullptr;
    length = 0;
}

bool CDataBuf::New(uint32_t len, int init) {
    // An equal length keeps the block, so New(len, 1) on a block of that size only zeroes it.
    // New(0, x) on a held block frees it and then allocates zero bytes.
    if (len != length) {
        Free();
        data = new (std::nothrow) unsigned char[len];
        if (data)
            length = len;
        else
            LogMessage(LOG_ERROR, "CDataBuf::New(Len=%d, Init=%d) Fail", static_cast<int>(len),
                       init);
    }
    if (data && init)
        memset(data, 0, length);
    return data != nullptr;
}
