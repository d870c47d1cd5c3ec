/*
 * Implements CFileStream over a Win32 file handle, optionally wrapped in a C run-time FILE stream,
 * along with the helpers that translate its flag word. Open turns the flags into CreateFileW
 * arguments through FileOpenArgsFromFlags and retries after creating folders or clearing a
 * read-only attribute. In stream mode it hands the handle to a descriptor, then to a stream opened
 * with StreamModeFromFlags. Every other method branches on the FS_STREAM bit kept in flags_: stdio
 * calls on stream_ in stream mode, Win32 calls on handle_ otherwise. Close clears path_ and
 * flags_, so the object can be opened again.
 */
#include "io/FileStream.h"

#include <cstdint>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "fs/FileOps.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

// GENERIC_READ, GENERIC_WRITE and every specific right of a file.
static const DWORD kReadWriteAccess = 0xC01F01FF;

// Example: FS_WRITE | FS_CREATE | FS_NO_TRUNCATE | FS_SHARE_DENY_WRITE gives GENERIC_WRITE,
// FILE_SHARE_READ, OPEN_ALWAYS, inheritable.
FileOpenArgs FileOpenArgsFromFlags(unsigned int flags) {
    FileOpenArgs args;
    switch (flags & FS_ACCESS_MASK) {
    case FS_READ:
        args.access = GENERIC_READ;
        break;
    case FS_WRITE:
        args.access = GENERIC_WRITE;
        break;
    case FS_READWRITE:
        args.access = kReadWriteAccess;
        break;
    // The access mask value 0x3 gets no access rights.
    default:
        args.access = 0;
        break;
    }
    switch (flags & FS_SHARE_MASK) {
    case FS_SHARE_DENY_WRITE:
        args.shareMode = FILE_SHARE_READ;
        break;
    case FS_SHARE_DENY_READ:
        args.shareMode = FILE_SHARE_WRITE;
        break;
    case FS_SHARE_DENY_NONE:
        args.shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    // FS_SHARE_EXCLUSIVE and any unlisted sharing value share nothing, so any other open of the
    // file fails while this one is held.
    default:
        args.shareMode = 0;
        break;
    }
    // Handles are inheritable unless FS_NO_INHERIT is given.
    args.inherit = (flags & FS_NO_INHERIT) == 0;
    // Without FS_CREATE a missing file is never made; the open fails instead.
    if (flags & FS_CREATE)
        args.disposition = (flags & FS_NO_TRUNCATE) ? OPEN_ALWAYS : CREATE_ALWAYS;
    else
        args.disposition = OPEN_EXISTING;
    args.flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & FS_NO_BUFFERING)
        args.flagsAndAttributes |= FILE_FLAG_NO_BUFFERING;
    if (flags & FS_WRITE_THROUGH)
        args.flagsAndAttributes |= FILE_FLAG_WRITE_THROUGH;
    if (flags & FS_RANDOM_ACCESS)
        args.flagsAndAttributes |= FILE_FLAG_RANDOM_ACCESS;
    if (flags & FS_SEQUENTIAL_SCAN)
        args.flagsAndAttributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    return args;
}

// Examples: FS_CREATE gives "w+t", FS_CREATE | FS_WRITE | FS_BINARY gives "wb", FS_WRITE gives
// "at", FS_READWRITE gives "r+t", and FS_READ gives "rt". FS_CREATE | FS_READWRITE also gives
// "w+", because only the FS_WRITE bit is tested there.
std::string StreamModeFromFlags(unsigned int flags) {
    std::string mode;
    if (flags & FS_CREATE) {
        mode = (flags & FS_NO_TRUNCATE) ? "a" : "w";
        if (!(flags & FS_WRITE))
            mode += "+";
    } else if (flags & FS_WRITE) {
        mode = "a";
    } else {
        mode = "r";
        if (flags & FS_READWRITE)
            mode += "+";
    }
    mode += (flags & FS_BINARY) ? "b" : "t";
    return mode;
}

// Example: ERROR_ACCESS_DENIED on a plain file with FILE_ATTRIBUTE_READONLY gives true. The same
// error on a directory, or on a path whose attributes cannot be read, gives false.
bool IsReadOnlyOpenFailure(DWORD error, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // CreateFileW reports a read-only file opened for writing as
    // ERROR_ACCESS_DENIED, so the attribute decides.
    return error == ERROR_FILE_READ_ONLY ||
           (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY));
}

CFileStream::CFileStream() {}

CFileStream::~CFileStream() {
    Close(true);
}

bool CFileStream::Open(const std::string& path, unsigned int flags) {
    // The distinct error lets a caller tell a second Open apart from a failed one.
    if (IsOpen()) {
        SetLastError(ERROR_ALREADY_INITIALIZED);
        return false;
    }
    const FileOpenArgs args = FileOpenArgsFromFlags(flags);
    // Only the inherit flag is set; the null descriptor leaves the default security.
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, args.inherit ? TRUE : FALSE};
    const std::wstring wide = FilePathW(path);
    auto create = [&]() {
        return CreateFileW(wide.c_str(), args.access, args.shareMode, &security, args.disposition,
                           args.flagsAndAttributes, nullptr);
    };

    FileHandle file(create());
    // The folders are made only when creating. The result of CreateDirectories is not checked, so
    // the retry simply fails again if they could not be made.
    if (!file && GetLastError() == ERROR_PATH_NOT_FOUND && (flags & FS_CREATE)) {
        CreateDirectories(GetFileDir(path));
        file.reset(create());
    }
    if (!file) {
        // The error is saved before GetFileAttributesW can overwrite it, and restored when no
        // retry follows.
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (IsReadOnlyOpenFailure(error, attributes)) {
            // Only the read-only bit is cleared and the other attributes are kept. The open is
            // retried exactly once.
            SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            file.reset(create());
        } else {
            SetLastError(error);
        }
    }
    if (!file)
        return false;

    if (flags & FS_STREAM) {
        // _O_TEXT makes the descriptor translate CR LF; binary streams get no translation.
        int fdFlags = (flags & FS_BINARY) ? 0 : _O_TEXT;
        std::string mode = StreamModeFromFlags(flags);
        // _fdopen does not make an "a" stream append; the descriptor must.
        if (mode[0] == 'a')
            fdFlags |= _O_APPEND;
        CrtFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), fdFlags));
        if (!fd)
            return false;
        // The handle is released from file only after the descriptor owns it, and the descriptor
        // is released only after the stream owns it. Each step therefore leaves exactly one owner.
        file.release();
        FILE* stream = _fdopen(fd.get(), mode.c_str());
        if (!stream)
            return false;
        fd.release();
        stream_.reset(stream);
    } else {
        handle_ = std::move(file);
    }
    // These are set only on success, so a failed Open leaves IsStreamMode and GetFilePath as they
    // were for a closed object.
    flags_ = flags;
    path_ = path;
    return true;
}

void CFileStream::MarkClosed() {
    path_.clear();
    flags_ = 0;
}

bool CFileStream::Close(bool force) {
    if (stream_) {
        // fclose frees the stream and closes its descriptor even when the
        // final flush fails, so the object is closed either way.
        int result = fclose(stream_.release());
        MarkClosed();
        return result == 0 || force;
    }
    // An object that is already closed closes successfully.
    if (!handle_) {
        MarkClosed();
        return true;
    }
    // Without force, a failed CloseHandle keeps the handle and leaves the object open. With force
    // the handle is dropped anyway.
    if (!CloseHandle(handle_.get()) && !force)
        return false;
    handle_.release();
    MarkClosed();
    return true;
}

// In stream mode this is the Win32 handle under the stream's descriptor, which SetLength needs.
HANDLE CFileStream::OsHandle() const {
    if (stream_)
        return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_.get())));
    return handle_.get();
}

int CFileStream::Read(void* buffer, unsigned int count) {
    if (IsStreamMode()) {
        if (!stream_ || count == 0 || !buffer)
            return -1;
        FILE* stream = stream_.get();
        size_t read = fread(buffer, 1, count, stream);
        // Zero bytes without end of file means fread failed; at end of file 0 is returned.
        if (read == 0 && !feof(stream))
            return -1;
        // A partial read that hit an error also gives -1. clearerr stops the error flag from
        // failing later calls.
        if (ferror(stream)) {
            clearerr(stream);
            return -1;
        }
        return static_cast<int>(read);
    }
    // Handle mode accepts a count of 0 with any buffer and passes it to ReadFile.
    if (!handle_ || (!buffer && count != 0))
        return -1;
    DWORD read = 0;
    if (!ReadFile(handle_.get(), buffer, count, &read, nullptr))
        return -1;
    return static_cast<int>(read);
}

bool CFileStream::Write(const void* buffer, unsigned int count) {
    if (IsStreamMode()) {
        if (!stream_ || count == 0 || !buffer)
            return false;
        return fwrite(buffer, 1, count, stream_.get()) == count;
    }
    if (!handle_ || (!buffer && count != 0))
        return false;
    DWORD written = 0;
    return WriteFile(handle_.get(), buffer, count, &written, nullptr) && written == count;
}

bool CFileStream::WriteString(const std::string& text) {
    return WriteString(text.c_str());
}

bool CFileStream::WriteString(const wchar_t* text) {
    if (!IsStreamMode() || !stream_ || !text)
        return false;
    int result = fputws(text, stream_.get());
    // fputws reports failure as WEOF, which is checked as well as EOF.
    return result != EOF && result != static_cast<int>(WEOF);
}

bool CFileStream::WriteString(const char* text) {
    if (!IsStreamMode() || !stream_ || !text)
        return false;
    return fputs(text, stream_.get()) != EOF;
}

// Reads one line in chunks of at most Size-1 characters. Shared by the
// narrow and wide forms; Gets is fgets or fgetws.
template <typename Char, size_t Size, typename Gets, typename Len>
static bool ReadLine(FILE* stream, std::basic_string<Char>& line, Gets gets, Len len) {
    std::basic_string<Char> result;
    bool gotChunk = false;
    for (;;) {
        Char chunk[Size];
        // A null result is either an error or the end of the file; ferror tells them apart.
        if (!gets(chunk, static_cast<int>(Size), stream)) {
            if (ferror(stream)) {
                clearerr(stream);
                line.clear();
                return false;
            }
            // End of file before any chunk means there is no line; after a chunk it ends the final
            // line, which has no line feed.
            if (!gotChunk) {
                line.clear();
                return false;
            }
            break;
        }
        gotChunk = true;
        size_t n = len(chunk);
        result.append(chunk, n);
        // A chunk shorter than Size-1 cannot have been cut off. Example with Size 512: a
        // 1000-character line comes as 511 characters, then 489 plus the line feed, and the second
        // chunk ends it.
        if ((n > 0 && chunk[n - 1] == Char('\n')) || n < Size - 1)
            break;
    }
    // Only the final line feed is removed; any CR before it stays in binary streams.
    if (!result.empty() && result.back() == Char('\n'))
        result.pop_back();
    line.swap(result);
    return true;
}

bool CFileStream::ReadString(std::string& line) {
    if (!IsStreamMode() || !stream_)
        return false;
    return ReadLine<char, 512>(stream_.get(), line, fgets, strlen);
}

bool CFileStream::ReadString(std::wstring& line) {
    if (!IsStreamMode() || !stream_)
        return false;
    return ReadLine<wchar_t, 512>(stream_.get(), line, fgetws, wcslen);
}

std::string CFileStream::GetFilePath() const {
    return path_;
}

int64_t CFileStream::GetPosition() {
    if (IsStreamMode())
        return stream_ ? _ftelli64(stream_.get()) : 0;
    if (!handle_)
        return 0;
    LONG high = 0;
    // INVALID_SET_FILE_POINTER is also a valid low half (position 0x1FFFFFFFF), so the error is
    // reset first to tell the two apart.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(handle_.get(), 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

bool CFileStream::Seek(DWORD offsetLow, LONG offsetHigh, int origin) {
    if (IsStreamMode()) {
        if (!stream_ || origin < SEEK_SET || origin > SEEK_END)
            return false;
        FILE* stream = stream_.get();
        // The halves form one signed offset: high -1 and low 0xFFFFFFF6 give -10.
        int64_t offset = (static_cast<int64_t>(offsetHigh) << 32) | offsetLow;
        // Stream offsets are signed 32-bit values; a larger one is refused
        // before anything moves.
        if (offset < INT32_MIN || offset > INT32_MAX)
            return false;
        // The position is saved so that a failed seek can be undone.
        int64_t before = _ftelli64(stream);
        if (_fseeki64(stream, offset, origin) == 0)
            return true;
        // A refused seek may still have moved the descriptor.
        if (before >= 0) {
            // The error is kept across the restoring seek so the caller sees why the first seek
            // failed.
            DWORD error = GetLastError();
            _fseeki64(stream, before, SEEK_SET);
            SetLastError(error);
        }
        return false;
    }
    if (!handle_)
        return false;
    LONG high = offsetHigh;
    SetLastError(NO_ERROR);
    // Origins 0, 1 and 2 equal FILE_BEGIN, FILE_CURRENT and FILE_END, so origin passes through as
    // the move method.
    DWORD result = SetFilePointer(handle_.get(), static_cast<LONG>(offsetLow), &high,
                                  static_cast<DWORD>(origin));
    return !(result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool CFileStream::SeekToEnd() {
    return Seek(0, 0, 2);
}

bool CFileStream::SeekToBegin() {
    return Seek(0, 0, 0);
}

uint64_t CFileStream::GetLength() {
    if (IsStreamMode()) {
        if (!stream_)
            return 0;
        FILE* stream = stream_.get();
        // The length is found by seeking to the end and back. If the return to the saved position
        // fails the result is 0 and the position is left at the end.
        int64_t position = _ftelli64(stream);
        if (position < 0 || _fseeki64(stream, 0, SEEK_END) != 0)
            return 0;
        int64_t end = _ftelli64(stream);
        if (_fseeki64(stream, position, SEEK_SET) != 0 || end < 0)
            return 0;
        return static_cast<uint64_t>(end);
    }
    if (!handle_)
        return 0;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    // As with the file pointer, INVALID_FILE_SIZE can be a real low half, so only a set error
    // means failure.
    DWORD low = GetFileSize(handle_.get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return (static_cast<uint64_t>(high) << 32) | low;
}

bool CFileStream::SetLength(DWORD lengthLow, LONG lengthHigh) {
    // Cutting at a position the seek did not reach would lose data.
    if (!IsOpen() || !Seek(lengthLow, lengthHigh, 0))
        return false;
    // The file is cut or extended at the position the seek reached.
    return SetEndOfFile(OsHandle()) != FALSE;
}

bool CFileStream::LockRange(DWORD offsetLow, DWORD offsetHigh, DWORD countLow,
                            DWORD countHigh) {
    // Locking needs the raw handle, so stream mode refuses.
    if (IsStreamMode() || !handle_)
        return false;
    return LockFile(handle_.get(), offsetLow, offsetHigh, countLow, countHigh) != FALSE;
}

bool CFileStream::UnlockRange(DWORD offsetLow, DWORD offsetHigh, DWORD countLow,
                              DWORD countHigh) {
    if (IsStreamMode() || !handle_)
        return false;
    return UnlockFile(handle_.get(), offsetLow, offsetHigh, countLow, countHigh) != FALSE;
}

bool CFileStream::Flush() {
    if (IsStreamMode())
        return stream_ && fflush(stream_.get()) == 0;
    return handle_ && FlushFileBuffers(handle_.get());
}

uint64_t GetFileLength(const std::string& path) {
    CFileStream file;
    // Full sharing lets a file that others hold open still be measured.
    if (!file.Open(path, FS_READ | FS_SHARE_DENY_NONE))
        return 0;
    uint64_t length = file.GetLength();
    file.Close(false);
    return length;
}
