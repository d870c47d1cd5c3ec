// What a deployment record takes from the game folder, judged against the
// package seal: a file record's package copy and the libraries a
// registration loads from inside the game folder. Libraries elsewhere (a
// system folder, or where an earlier record placed a checked copy) are the
// machine's, not the package's.
#pragma once

#include <string>
#include <vector>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "deploy/DeployEngine.h"
#include "launch/PackageSeal.h"

// The files of the game folder the record would use, as resolved.
void PayloadFilesOf(const CDeployAction& action, const ActionResolution& resolved,
                    const std::string& gameDir, StringList& files);

// The first file of the record that does not match the package, as
// PackageSeal words it; empty when each matches (or nothing is verified).
std::string RecordMismatch(const PackageSeal& seal, const CDeployAction& action,
                           const ActionResolution& resolved, const std::string& gameDir);

// The gate an application goes through: a record whose files all match is
// applied while they are held (nobody can change them until it is done);
// any other is refused, and the launch log says which file and why.
class SealGate : public PayloadGate {
public:
    SealGate(const PackageSeal& seal, const std::string& gameDir) : seal_(seal), gameDir_(gameDir) {}

    bool Admit(int record, const CDeployAction& action, const ActionResolution& resolved) override;
    void Release() override { held_.clear(); }

private:
    const PackageSeal& seal_;
    std::string gameDir_;
    std::vector<FileHandle> held_;
};
