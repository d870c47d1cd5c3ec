// Owners for Win32 handles: one small class per release function.
// Each is non-copyable, knows its own empty value and closes exactly once.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <io.h>

#include <cstdio>

// Traits give the handle type, its empty value and its release function.
template <typename Traits>
class UniqueHandle {
public:
    typedef typename Traits::Type T;

    UniqueHandle() : value_(Traits::Empty()) {}
    explicit UniqueHandle(T value) : value_(value) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    bool valid() const { return value_ != Traits::Empty(); }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    T release() {
        T v = value_;
        value_ = Traits::Empty();
        return v;
    }
    // Closes the current handle (if any) and takes the new one. The caller's
    // last-error code survives the close.
    void reset(T value = Traits::Empty()) {
        if (value_ != Traits::Empty()) {
            DWORD saved = GetLastError();
            Traits::Close(value_);
            SetLastError(saved);
        }
        value_ = value;
    }
    // Closes the current handle and lends the address for an out-parameter.
    T* put() {
        reset();
        return &value_;
    }

private:
    T value_;
};

struct KernelHandleTraits {
    typedef HANDLE Type;
    static HANDLE Empty() { return nullptr; }
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct FileHandleTraits {
    typedef HANDLE Type;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
    typedef HANDLE Type;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { ::FindClose(h); }
};
struct RegKeyTraits {
    typedef HKEY Type;
    static HKEY Empty() { return nullptr; }
    static void Close(HKEY h) { ::RegCloseKey(h); }
};
struct ScHandleTraits {
    typedef SC_HANDLE Type;
    static SC_HANDLE Empty() { return nullptr; }
    static void Close(SC_HANDLE h) { ::CloseServiceHandle(h); }
};
struct ModuleTraits {
    typedef HMODULE Type;
    static HMODULE Empty() { return nullptr; }
    static void Close(HMODULE h) { ::FreeLibrary(h); }
};

struct StdioFileTraits {
    typedef FILE* Type;
    static FILE* Empty() { return nullptr; }
    static void Close(FILE* f) { ::fclose(f); }
};
struct CrtFdTraits {
    typedef int Type;
    static int Empty() { return -1; }
    static void Close(int fd) { ::_close(fd); }
};

// Processes, threads, events, tokens: they fail with NULL.
typedef UniqueHandle<KernelHandleTraits> Handle;
// CreateFileA fails with INVALID_HANDLE_VALUE.
typedef UniqueHandle<FileHandleTraits> FileHandle;
// FindFirstFileA fails with INVALID_HANDLE_VALUE and closes with FindClose.
typedef UniqueHandle<FindHandleTraits> FindHandle;
typedef UniqueHandle<RegKeyTraits> RegKey;
typedef UniqueHandle<ModuleTraits> Module;
// Service manager and service handles.
typedef UniqueHandle<ScHandleTraits> ScHandle;
// A run-time stream; closing it also closes its descriptor and OS handle.
typedef UniqueHandle<StdioFileTraits> StdioFile;
// A run-time file descriptor; closing it also closes its OS handle.
typedef UniqueHandle<CrtFdTraits> CrtFd;

// A critical section that lives as long as its owner, with a scoped lock.
class CritSec {
public:
    CritSec() { InitializeCriticalSection(&cs_); }
    ~CritSec() { DeleteCriticalSection(&cs_); }
    CritSec(const CritSec&) = delete;
    CritSec& operator=(const CritSec&) = delete;
    void Enter() { EnterCriticalSection(&cs_); }
    // Enters only when no other thread holds it; true when it did.
    bool TryEnter() { return TryEnterCriticalSection(&cs_) != FALSE; }
    void Leave() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

class Lock {
public:
    explicit Lock(CritSec& cs) : cs_(cs) { cs_.Enter(); }
    ~Lock() { cs_.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CritSec& cs_;
};
