#include "launch/WorkDecision.h"

#include "launch/InstallStep.h"
#include "launch/RegistrationRecord.h"
#include "base/ByteString.h"
#include "config/ComponentConfig.h"
#include "deploy/DeployAction.h"
#include "deploy/DeployEngine.h"
#include "fs/PathUtil.h"

WorkDecision DecideWork(const std::string& gameDir, const std::string& windowsDir) {
    WorkDecision decision;
    StringList keys;
    const std::string listPath = ComponentConfig::ListPath(gameDir);
    ComponentConfig::ReadKeys(listPath, keys);
    for (const std::string& key : keys) {
        const ComponentEntry entry = ComponentConfig::ReadComponent(listPath, key);
        if (PlanComponent(entry, gameDir, windowsDir).verdict == VERDICT_MISSING) {
            decision.component = ComponentTitle(key, entry) + " is missing";
            break;
        }
    }

    CDeployEngine engine;
    decision.scriptState = engine.Load(gameDir);
    decision.records = static_cast<size_t>(engine.RecordCount());
    if (decision.scriptState != SCRIPT_LOADED)
        return decision;
    EarlierEffects earlier;
    const RegistrationPrint recorded = ReadRecordedRegistrations(gameDir);
    std::string scriptDigest;
    HashFile(CDeployEngine::ScriptPath(gameDir), scriptDigest);
    for (size_t i = 0; i < engine.ActionCount(); ++i) {
        const CDeployAction& action = engine.Action(i);
        ActionResolution resolved;
        ResolveForDecision(action, gameDir, &earlier, resolved);
        const int record = engine.RecordIndexOf(i);
        if (resolved.change && decision.change.empty())
            decision.change = Format("action %d: ", record) + resolved.change;
        if (IsRegistration(action.typeId) && decision.registration.empty()) {
            StringList libraries;
            AddRegisteredLibraries(action, resolved, libraries);
            if (!libraries.empty() && !RegistrationDone(recorded, scriptDigest, libraries))
                decision.registration =
                    Format("action %d: not applied for this script and its libraries yet", record);
        }
    }
    return decision;
}
