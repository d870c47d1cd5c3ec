// Directory creation, file searches by name patterns and forced deletion.
//
// Results are integers, non-zero for success; nothing is logged. After a
// failure GetLastError() still holds the code of the failing system call.
// Search results are full paths (searched folder in directory form + entry
// name) appended to the caller's list, which is never cleared.
#pragma once

#include <string>

#include "base/ByteString.h"

// Entry kinds passed to FileFindFilter::AcceptEntry.
enum FileFindKind {
    FF_SUBDIR = 0,  // a subfolder about to be descended into
    FF_FILE = 1,    // a file about to be added to the list
};

// Optional filter for the searches. Either test may set *stop to end the
// search; userValue is the caller's value, passed through unchanged.
class FileFindFilter {
public:
    virtual ~FileFindFilter() {}
    // Used by FindFilesInDir; non-zero accepts the entry.
    virtual int AcceptEntry(int kind, const std::string& path, int* stop, int userValue) = 0;
    // Used by FindSubDirs; non-zero accepts the folder.
    virtual int AcceptFolder(const std::string& path, int* stop, int userValue) = 0;
};

// Creates the folder with every missing parent. Non-zero when the folder
// exists afterwards; a file of that name is a failure. A start index above 0
// leaves the levels before it alone and creates the rest one by one.
int CreateDirectories(const std::string& path, size_t start = 0);

// Searches folder for each pattern of a "|"-separated list (empty pieces are
// skipped). With descend, files are also looked for in every subfolder,
// whatever its name. Returns 0 when the filter asked to stop.
// A missing folder adds nothing.
int FindFiles(const std::string& folder, const std::string& patterns, bool descend,
              StringList& list, FileFindFilter* filter = nullptr, int userValue = 0);

// Adds the files of folder matching pattern. With descend, enters the
// subfolders whose own names match the pattern. Returns 0 when the stop flag
// was already set or the folder cannot be searched.
int FindFilesInDir(const std::string& folder, const std::string& pattern, bool descend,
                   StringList& list, int* stop, FileFindFilter* filter = nullptr,
                   int userValue = 0);

// Adds the subfolders of folder matching pattern; with descend each is
// followed by its own subfolders. Returns as FindFilesInDir.
int FindSubDirs(const std::string& folder, const std::string& pattern, bool descend,
                StringList& list, int* stop, FileFindFilter* filter = nullptr,
                int userValue = 0);

// Deletes the file, clearing read-only, hidden and system attributes if
// needed; with allowReboot a file that cannot go now is scheduled for
// deletion at the next start. Non-zero when the file is gone or scheduled.
// A missing file is success; a missing folder in the path is not.
int ForceDeleteFile(const std::string& path, bool allowReboot = false);
