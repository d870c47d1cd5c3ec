#include "launch/SealGate.h"

#include "deploy/DeployAction.h"
#include "launch/LaunchLog.h"
#include "launch/RegistrationRecord.h"

void PayloadFilesOf(const CDeployAction& action, const ActionResolution& resolved,
                    const std::string& gameDir, StringList& files) {
    if (!resolved.acts)
        return;
    switch (action.typeId) {
    case ACTION_FILE:
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        if (!resolved.source.empty())
            files.push_back(resolved.source);
        return;
    case ACTION_REGSVR_COMMAND:
    case ACTION_DLL_REGISTER: {
        StringList libraries;
        AddRegisteredLibraries(action, resolved, libraries);
        for (const std::string& library : libraries)
            if (LiesInFolder(gameDir, library))
                files.push_back(library);
        return;
    }
    default:
        return;
    }
}

std::string RecordMismatch(const PackageSeal& seal, const CDeployAction& action,
                           const ActionResolution& resolved, const std::string& gameDir) {
    if (!seal.Verifies())
        return std::string();
    StringList files;
    PayloadFilesOf(action, resolved, gameDir, files);
    std::string why;
    for (const std::string& file : files)
        if (!seal.Check(file, &why))
            return why;
    return std::string();
}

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
            held_.clear();
            LogRefused(Format("action %d", record), why);
            return APPLY_REFUSED;
        }
        held_.push_back(std::move(held));
    }
    return 0;
}
