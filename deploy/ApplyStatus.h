// How applying one deployment action ended.
#pragma once

enum ApplyStatus {
    APPLY_DONE = 1,     // the system call succeeded
    APPLY_NOTHING = 2,  // nothing to do, or a folder that cannot be supplied
    APPLY_FAILED = 3,   // the system call failed; an error says why
};

// "applied" for APPLY_DONE, "skipped" for the other two.
const char* ApplyStatusToString(int status);
