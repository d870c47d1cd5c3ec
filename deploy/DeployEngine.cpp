#include "deploy/DeployEngine.h"

#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "io/DataBuf.h"

bool LoadScriptFile(CSerialList& list, const std::string& path) {
    list.Clear();
    CDataBuf image;
    if (!image.LoadFile(path))
        return false;
    return DecodeScript(list, image.data, image.length);
}

CDeployEngine::CDeployEngine() {}

CDeployEngine::~CDeployEngine() {
    actions_.Clear();
}

std::unique_ptr<CSerializable> CDeployEngine::CreateObject(const unsigned char* record,
                                                           int available) {
    std::unique_ptr<CDeployAction> action = CreateActionForRecord(record, available);
    if (action)
        recordIndex_.push_back(records_);
    ++records_;
    return action;
}

Fact ScriptFact(const std::string& path, int state, size_t records) {
    Fact fact("script", path);
    if (state == SCRIPT_LOADED)
        fact.text += Format(" (%u records)", static_cast<unsigned>(records));
    else
        fact.text += state == SCRIPT_MISSING ? " (missing: nothing is deployed)"
                                             : " (does not load: nothing is deployed)";
    return fact;
}

void CDeployEngine::Deploy(const std::string& workDir, DeployObserver* observer) {
    std::string dir = workDir;
    actions_.Clear();
    actions_.SetFactory(this);
    records_ = 0;
    recordIndex_.clear();
    RemoveTrailingBackslash(dir);
    const std::string script = dir + "\\" + PACKAGE_FOLDER + "\\reg.lorn";
    const bool loaded = LoadScriptFile(actions_, script);
    if (observer) {
        const int state = loaded                                     ? SCRIPT_LOADED
                          : PathExists(script)                       ? SCRIPT_INVALID
                                                                     : SCRIPT_MISSING;
        observer->OnScript(script, state, static_cast<size_t>(records_));
    }
    if (!loaded)
        return;
    // Only this engine's factory fills the list, and it makes actions only.
    size_t i = 0;
    for (const auto& object : actions_.GetObjects()) {
        CDeployAction& action = *static_cast<CDeployAction*>(object.get());
        if (!observer) {
            action.Install(dir);
        } else {
            // What Install does, step by step, so the observer sees each.
            ActionResolution resolved;
            ResolveAction(action, dir, RESOLVE_INSTALL | RESOLVE_FACTS, nullptr, resolved);
            DWORD error = 0;
            const int status = ApplyAction(action, resolved, error);
            observer->OnAction(i < recordIndex_.size() ? recordIndex_[i] : static_cast<int>(i),
                               action, resolved, status, error);
        }
        ++i;
    }
}
