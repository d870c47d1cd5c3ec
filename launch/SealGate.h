// The gate a deployment goes through on the launch road: which records this
// process applies, and whether what each takes from the game folder is the
// package's (PackageSeal.h).
#pragma once

#include <string>
#include <vector>

#include "base/Handles.h"
#include "deploy/DeployEngine.h"
#include "launch/PackageSeal.h"

// Which records a process applies: all of them (one process does the whole
// road), those of the machine (the elevated worker), or the per-user ones
// (the player's process once the worker has done the rest).
enum RecordShare {
    SHARE_ALL = 0,
    SHARE_MACHINE = 1,
    SHARE_USER = 2,
};

// The gate an application goes through: a record of another process's
// share is left to it (APPLY_LEFT); a record whose files all match is
// applied while they are held (nobody can change them until it is done);
// any other is refused, and the launch log says which file and why.
class SealGate : public ApplyGate {
public:
    SealGate(const PackageSeal& seal, const std::string& gameDir, int share)
        : seal_(seal), gameDir_(gameDir), share_(share) {}

    int Admit(int record, const CDeployAction& action, const ActionResolution& resolved) override;
    void Release() override { held_.clear(); }

private:
    const PackageSeal& seal_;
    std::string gameDir_;
    int share_;
    std::vector<FileHandle> held_;
};
