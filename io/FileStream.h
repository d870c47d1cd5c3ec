// The file class: opens a file with CreateFileA from a compact flag word and
// reads and writes through the handle, or, with FS_STREAM, through a buffered
// run-time stream placed on that handle (the only mode with text lines).
//
// Failures are reported by results only; GetLastError() is left for the
// caller. Operations on a closed object fail without touching anything
// (Close succeeds). The object releases whatever it holds when destroyed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/Handles.h"

// Open flags. Bits 0-1 select the access, bits 4-6 the sharing.
enum FileStreamFlags : unsigned int {
    FS_READ = 0x0,
    FS_WRITE = 0x1,
    FS_READWRITE = 0x2,
    FS_ACCESS_MASK = 0x3,

    FS_SHARE_EXCLUSIVE = 0x10,
    FS_SHARE_DENY_WRITE = 0x20,
    FS_SHARE_DENY_READ = 0x30,
    FS_SHARE_DENY_NONE = 0x40,
    FS_SHARE_MASK = 0x70,

    FS_NO_INHERIT = 0x80,
    FS_CREATE = 0x1000,       // CREATE_ALWAYS, or OPEN_ALWAYS with FS_NO_TRUNCATE
    FS_NO_TRUNCATE = 0x2000,  // only with FS_CREATE
    FS_STREAM = 0x4000,
    FS_BINARY = 0x8000,  // binary stream; a stream is a text stream without it
    FS_NO_BUFFERING = 0x10000,
    FS_WRITE_THROUGH = 0x20000,
    FS_RANDOM_ACCESS = 0x40000,
    FS_SEQUENTIAL_SCAN = 0x80000,
};

// What CreateFileA is called with for a flag word.
struct FileOpenArgs {
    DWORD access;
    DWORD shareMode;
    bool inherit;
    DWORD disposition;
    DWORD flagsAndAttributes;
};
FileOpenArgs FileOpenArgsFromFlags(unsigned int flags);
// The _fdopen mode for a flag word, such as "w+t" or "ab".
std::string StreamModeFromFlags(unsigned int flags);
// Whether a failed CreateFileA (its error and the file's attributes) is
// repaired by clearing the read-only attribute and trying once more.
bool IsReadOnlyOpenFailure(DWORD error, DWORD attributes);

class CFileStream {
public:
    CFileStream();
    virtual ~CFileStream();
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    // Fails on an object that is already open, leaving it as it was.
    // Creating a file also creates its missing folders; a read-only file
    // that must be written has its read-only attribute cleared.
    virtual bool Open(const std::string& path, unsigned int flags);
    // Without force a failed close returns false; a handle that failed to
    // close stays open, a stream is gone either way. With force the object
    // always ends closed.
    virtual bool Close(bool force);

    // Bytes read (0 at the end of the file), or -1. In stream mode a count
    // of 0 is -1 too.
    virtual int Read(void* buffer, unsigned int count);
    // True when all count bytes were taken. In stream mode a count of 0 is
    // false.
    virtual bool Write(const void* buffer, unsigned int count);

    // Text lines: stream mode only. WriteString writes the text up to its
    // terminating zero.
    virtual bool WriteString(const std::string& text);
    virtual bool WriteString(const wchar_t* text);
    virtual bool WriteString(const char* text);
    // Reads one line of any length without its line feed (a text stream has
    // already turned CR LF into a line feed). False at the end of the file
    // or on an error, with the string emptied.
    virtual bool ReadString(std::string& line);
    virtual bool ReadString(std::wstring& line);

    // The path given to the open; empty when closed.
    virtual std::string GetFilePath() const;
    // Current position; -1 on error, 0 when closed.
    virtual int64_t GetPosition();
    // origin 0 begin, 1 current, 2 end; the offset is high:low, signed.
    virtual bool Seek(DWORD offsetLow, LONG offsetHigh, int origin);
    virtual bool SeekToEnd();
    virtual bool SeekToBegin();
    // 0 on error and when closed.
    virtual uint64_t GetLength();
    // Moves to the new end and cuts or extends the file there.
    virtual bool SetLength(DWORD lengthLow, LONG lengthHigh);
    // Handle mode only.
    virtual bool LockRange(DWORD offsetLow, DWORD offsetHigh, DWORD countLow, DWORD countHigh);
    virtual bool UnlockRange(DWORD offsetLow, DWORD offsetHigh, DWORD countLow,
                             DWORD countHigh);
    virtual bool Flush();

    bool IsOpen() const { return handle_.valid() || stream_.valid(); }

private:
    bool IsStreamMode() const { return (flags_ & FS_STREAM) != 0; }
    HANDLE OsHandle() const;
    void MarkClosed();

    std::string path_;
    FileHandle handle_;  // owns the handle in handle mode
    unsigned int flags_ = 0;
    StdioFile stream_;  // owns descriptor and handle in stream mode
};

// Length of the file, opened for reading with full sharing; 0 when it cannot
// be opened.
uint64_t GetFileLength(const std::string& path);
