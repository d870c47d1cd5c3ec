// Whole-file loading; kept apart from the buffer itself, which must also
// build without Win32.
#include "io/DataBuf.h"
#include "io/FileStream.h"

bool CDataBuf::LoadFile(const std::string& path) {
    CFileStream file;
    // Read access, no sharing: a file that anyone else holds open fails.
    if (!file.Open(path, FS_READ))
        return false;
    // A file of 4 GiB or more gets only its low 32 bits of length and fails
    // the comparison below.
    New(static_cast<uint32_t>(file.GetLength()), 0);
    int read = file.Read(data, length);
    // Measured again while still open: a closed stream has no length.
    const uint64_t fileLength = file.GetLength();
    file.Close(false);
    return read >= 0 && static_cast<uint64_t>(read) == fileLength;
}
