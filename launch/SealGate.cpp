/*
 * Decides, for one deployment record, whether this process applies it. A record of another
 * process's share is left to that process. Otherwise every payload file it takes from the game
 * folder is held through the seal, and the handles stay in held_ until Release or the next Admit.
 */
#include "launch/SealGate.h"

#include "launch/LaunchLog.h"
#include "launch/RegistrationRecord.h"

int SealGate::Admit(int record, const CDeployAction& action, const ActionResolution& resolved) {
    held_.clear();
    if (share_ != SHARE_ALL && IsPerUserRecord(action) != (share_ == SHARE_USER))
        return APPLY_LEFT;
    if (!seal_.Verifies())
        return 0;
    StringList files;
    PayloadFilesOf(action, resolved, gameDir_, files);
    for (const std::string& file : files) {
        std::string why;
        FileHandle held = seal_.Hold(file, &why);
        if (!held) {
            // Handles taken for earlier files of this record go too, so a refused record holds
            // nothing.
            held_.clear();
            LogRefused(Format("action %d", record), why);
            return APPLY_REFUSED;
        }
        held_.push_back(std::move(held));
    }
    return 0;
}
