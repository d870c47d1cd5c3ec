/*
 * Decides what an elevated run would have to do for the game folder, without changing anything. It
 * first looks for the first missing component whose executable the seal accepts. Then it loads the
 * deployment script, checks the script against the seal, and resolves each action against the
 * effects of the actions before it. For each machine-wide record it works out whether there is a
 * change to make or a registration not yet recorded as done, skipping file copies and
 * registrations recorded as failed. It then refuses the record when its files do not match the
 * seal. Only the first reason of each kind is kept.
 */
#include "launch/WorkDecision.h"

#include "launch/InstallStep.h"
#include "launch/Ledger.h"
#include "launch/PackageSeal.h"
#include "launch/RegistrationRecord.h"
#include "base/ByteString.h"
#include "config/ComponentConfig.h"
#include "deploy/DeployAction.h"
#include "deploy/DeployEngine.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

namespace {

// Keeps the first refusal: the launch log gives one reason of each kind.
void NoteRefused(WorkDecision& decision, const std::string& why) {
    if (decision.refused.empty())
        decision.refused = why;
}

}  // namespace

WorkDecision DecideWork(const std::string& gameDir, const std::string& windowsDir,
                        const PackageSeal& seal) {
    WorkDecision decision;
    StringList keys;
    const std::string listPath = ComponentConfig::ListPath(gameDir);
    std::string why;
    // An unsealed component list is not read, so no component is checked.
    if (seal.Check(listPath, &why))
        ComponentConfig::ReadKeys(listPath, keys);
    else
        NoteRefused(decision, "component list: " + why);
    // The search stops at the first missing component. A missing component whose executable fails
    // the seal is refused, and the search goes on with a one-based number for the log.
    for (size_t i = 0; i < keys.size() && decision.component.empty(); ++i) {
        const ComponentEntry entry = ComponentConfig::ReadComponent(listPath, keys[i]);
        if (PlanComponent(entry, gameDir, windowsDir).verdict != VERDICT_MISSING)
            continue;
        if (seal.Check(gameDir + "\\" + entry.exe, &why))
            decision.component = ComponentTitle(keys[i], entry) + " is missing";
        else
            NoteRefused(decision, Format("component %u: ", static_cast<unsigned>(i + 1)) + why);
    }

    CDeployEngine engine;
    const std::string scriptPath = CDeployEngine::ScriptPath(gameDir);
    decision.scriptState = engine.Load(gameDir);
    // The record count is reported even when the script did not load.
    decision.records = static_cast<size_t>(engine.RecordCount());
    if (decision.scriptState != SCRIPT_LOADED)
        return decision;
    if (!seal.Check(scriptPath, &why)) {
        NoteRefused(decision, "script: " + why);
        return decision;
    }
    // Resolution sees the effects of earlier actions, so a later action is judged against what
    // earlier ones would leave.
    EarlierEffects earlier;
    const RegistrationPrint recorded = ReadRecordedRegistrations(gameDir);
    std::string scriptDigest;
    HashFile(scriptPath, scriptDigest);
    // Read only when a file in a system folder is in place already.
    std::vector<LedgerEntry> ledger;
    bool ledgerRead = false;
    for (size_t i = 0; i < engine.ActionCount(); ++i) {
        const CDeployAction& action = engine.Action(i);
        ActionResolution resolved;
        ResolveForDecision(action, gameDir, &earlier, resolved);
        // A shared file another game placed as ours is: it is counted for
        // this game too, or the other's uninstall would take it away.
        if (!resolved.change && IsFileRecord(action.typeId) && resolved.acts &&
            IsSharedFilePath(resolved.target) && PathExists(resolved.target)) {
            // The ledger is read at most once, and only if such a file is found.
            if (!ledgerRead)
                ledger = ReadLedger(gameDir);
            ledgerRead = true;
            if (!LedgerHasFile(ledger, resolved.target))
                resolved.change = "the file is in place but not counted for this game yet";
        }
        const int record = engine.RecordIndexOf(i);
        // Per-user changes are the player's process's work; only the first is reported, and they
        // never raise machine work.
        if (IsPerUserRecord(action)) {
            if (resolved.change && decision.userChange.empty())
                decision.userChange = Format("action %d: ", record) + resolved.change;
            continue;
        }
        bool work = resolved.change != nullptr;
        if (work && IsFileRecord(action.typeId)) {
            // A copy that failed before for this script and package copy is not tried again, and
            // only the first such failure is reported.
            const std::string failedAt =
                FileFailedAt(recorded, scriptDigest, resolved.target, resolved.source);
            if (!failedAt.empty()) {
                work = false;
                if (decision.fileFailedBefore.empty())
                    decision.fileFailedBefore =
                        Format("action %d: failed on %s", record, failedAt.c_str());
            }
        }
        std::string registration;
        if (IsRegistration(action.typeId)) {
            StringList libraries;
            AddRegisteredLibraries(action, resolved, libraries);
            // A registration with no existing library is skipped: it cannot succeed. One recorded
            // as failed adds no work of its own.
            if (!libraries.empty() && !RegistrationDone(recorded, scriptDigest, libraries)) {
                const std::string failedAt = RegistrationFailedAt(recorded, scriptDigest, libraries);
                if (failedAt.empty()) {
                    registration = Format("action %d: not applied for this script and its libraries yet",
                                          record);
                    work = true;
                } else if (decision.failedBefore.empty()) {
                    decision.failedBefore = Format("action %d: failed on %s", record, failedAt.c_str());
                }
            }
        }
        if (!work)
            continue;
        // Records with work must still match the seal; a mismatch is refused and contributes
        // neither a change nor a registration reason.
        const std::string mismatch = RecordMismatch(seal, action, resolved, gameDir);
        if (!mismatch.empty()) {
            NoteRefused(decision, Format("action %d: ", record) + mismatch);
            continue;
        }
        if (resolved.change && decision.change.empty())
            decision.change = Format("action %d: ", record) + resolved.change;
        if (!registration.empty() && decision.registration.empty())
            decision.registration = registration;
    }
    return decision;
}
