/*
 * Decides whether a launch has work to do and keeps the first reason found of each kind. The kinds
 * are a missing component, an action whose resolution reports a change, and a registration action
 * whose libraries are not recorded as done for the current script digest. The component check
 * stops at the first missing one, while every action is resolved in order.
 */
#include "app/WorkDecision.h"

#include "app/InstallStep.h"
#include "app/RegistrationRecord.h"
#include "base/ByteString.h"
#include "config/ComponentConfig.h"
#include "deploy/DeployAction.h"
#include "deploy/DeployEngine.h"
#include "fs/PathUtil.h"

WorkDecision DecideWork(const std::string& moduleDir, const std::string& windowsDir) {
    WorkDecision decision;
    StringList keys;
    ComponentConfig::ReadKeys(ComponentConfig::ListPath(), keys);
    for (const std::string& key : keys) {
        const ComponentEntry entry = ComponentConfig::ReadComponent(ComponentConfig::ListPath(), key);
        if (PlanComponent(entry, moduleDir, windowsDir).verdict == VERDICT_MISSING) {
            decision.component = ComponentTitle(key, entry) + " is missing";
            break;
        }
    }

    CDeployEngine engine;
    decision.scriptState = engine.Load(moduleDir);
    decision.records = static_cast<size_t>(engine.RecordCount());
    // A script that did not load leaves only the component reason and the record count.
    if (decision.scriptState != SCRIPT_LOADED)
        return decision;
    std::string workDir = moduleDir;
    RemoveTrailingBackslash(workDir);
    // One object is passed to every ResolveAction, in action order.
    EarlierEffects earlier;
    const RegistrationPrint recorded = ReadRecordedRegistrations(moduleDir);
    std::string scriptDigest;
    HashFile(CDeployEngine::ScriptPath(workDir), scriptDigest);
    size_t i = 0;
    for (const auto& object : engine.GetActions().GetObjects()) {
        const CDeployAction& action = *static_cast<const CDeployAction*>(object.get());
        ActionResolution resolved;
        ResolveAction(action, workDir, RESOLVE_CHANGES, &earlier, resolved);
        // i is the action's position in the list; the messages name the script record that
        // RecordIndexOf maps it to.
        const int record = engine.RecordIndexOf(i++);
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
