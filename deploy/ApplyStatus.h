// How applying one deployment action ended.
#pragma once

enum ApplyStatus {
    APPLY_DONE = 1,     // the system call succeeded
    APPLY_NOTHING = 2,  // nothing to do: a folder that cannot be supplied, a
                        // copy inside the game folder, a record that acts on
                        // nothing
    APPLY_FAILED = 3,   // the system call failed; an error says why
    APPLY_ALREADY = 4,  // the directory or service is there already, or the
                        // engine was told the record is done
    APPLY_REFUSED = 6,  // not applied: a file it takes from the game folder
                        // is not the one the package holds
    APPLY_LEFT = 7,     // not applied here: the player's process applies the
                        // per-user records, the elevated one the others
    APPLY_EXITED = 8,   // the program the record runs ended with a failure;
                        // the error is its exit code
};

// One word each: "applied", "skipped", "failed" (APPLY_FAILED and
// APPLY_EXITED), "already there", "refused", "left to the other process".
const char* ApplyStatusToString(int status);

// True for the statuses that changed the system.
inline bool ApplyActed(int status) {
    return status == APPLY_DONE;
}

// True for the statuses of a record that did not work.
inline bool ApplyFailed(int status) {
    return status == APPLY_FAILED || status == APPLY_EXITED;
}
