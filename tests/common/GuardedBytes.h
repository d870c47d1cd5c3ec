// A byte block whose last byte sits right before a no-access page, so code
// that reads or writes one byte too far faults at once instead of passing
// by chance.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

class GuardedBytes {
public:
    // size zero bytes, writable.
    explicit GuardedBytes(size_t size) : size_(size) {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        const size_t usable = (size + page_ - 1) / page_ * page_;
        total_ = usable + page_;
#ifdef _WIN32
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, total_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + usable, page_, PAGE_NOACCESS, &old);
#else
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + usable, page_, PROT_NONE);
#endif
        data_ = base_ + usable - size;
    }
    // A copy of bytes.
    explicit GuardedBytes(const std::string& bytes) : GuardedBytes(bytes.size()) {
        if (!bytes.empty())
            memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, total_);
#endif
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    unsigned char* data() { return data_; }
    int size() const { return static_cast<int>(size_); }
    std::string str() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

private:
    size_t size_;
    size_t page_ = 4096;
    size_t total_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};
