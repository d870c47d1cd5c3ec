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

std::string CDeployEngine::ScriptPath(const std::string& workDir) {
    if (!IsFolderWithoutBackslash(workDir))
        return std::string();
    return workDir + "\\" + PACKAGE_SCRIPT_PATH;
}

int CDeployEngine::Load(const std::string& workDir) {
    actions_.Clear();
    actions_.SetFactory(this);
    records_ = 0;
    recordIndex_.clear();
    const std::string script = ScriptPath(workDir);
    if (script.empty())
        state_ = SCRIPT_MISSING;
    else if (LoadScriptFile(actions_, script))
        state_ = SCRIPT_LOADED;
    else
        state_ = PathExists(script) ? SCRIPT_INVALID : SCRIPT_MISSING;
    return state_;
}

int CDeployEngine::LoadBytes(const std::string& bytes, bool present) {
    actions_.Clear();
    actions_.SetFactory(this);
    records_ = 0;
    recordIndex_.clear();
    if (!present)
        state_ = SCRIPT_MISSING;
    else if (DecodeScript(actions_, reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size()))
        state_ = SCRIPT_LOADED;
    else
        state_ = SCRIPT_INVALID;
    if (state_ != SCRIPT_LOADED)
        actions_.Clear();
    return state_;
}

const CDeployAction& CDeployEngine::Action(size_t i) const {
    // Only this engine's factory fills the list, and it makes actions only.
    return *static_cast<const CDeployAction*>(actions_.GetObjects()[i].get());
}

int CDeployEngine::RecordIndexOf(size_t i) const {
    return i < recordIndex_.size() ? recordIndex_[i] : static_cast<int>(i);
}

DeployResult CDeployEngine::Deploy(const std::string& workDir, DeployObserver* observer,
                                   const std::vector<bool>* leaveOut) {
    Load(workDir);
    return ApplyLoaded(workDir, observer, leaveOut);
}

DeployResult CDeployEngine::ApplyLoaded(const std::string& workDir, DeployObserver* observer,
                                        const std::vector<bool>* leaveOut) {
    DeployResult result;
    const std::string script = ScriptPath(workDir);
    // What was loaded is not applied below a folder in another form.
    result.state = script.empty() ? SCRIPT_MISSING : state_;
    if (observer)
        observer->OnScript(script, result.state, static_cast<size_t>(records_));
    if (result.state != SCRIPT_LOADED)
        return result;
    // What each record's Install does, step by step, so that an observer
    // sees each and a failed registration is counted.
    for (size_t i = 0; i < ActionCount(); ++i) {
        const CDeployAction& action = Action(i);
        ActionResolution resolved;
        if (observer)
            ResolveToApplyAndLog(action, workDir, resolved);
        else
            ResolveToApply(action, workDir, resolved);
        DWORD error = 0;
        int status = 0;
        if (leaveOut && i < leaveOut->size() && (*leaveOut)[i]) {
            status = APPLY_ALREADY;
        } else if (gate_ && (status = gate_->Admit(RecordIndexOf(i), action, resolved)) != 0) {
            result.refused += status == APPLY_REFUSED;
        } else {
            if (recorder_)
                recorder_->BeforeApply(action, resolved);
            status = ApplyAction(action, resolved, error);
            if (recorder_)
                recorder_->AfterApply(action, resolved, status);
        }
        if (gate_)
            gate_->Release();
        // A library that is not there cannot be registered by any run.
        if (ApplyFailed(status) && IsRegistration(action.typeId) &&
            (action.typeId != ACTION_DLL_REGISTER || PathExists(resolved.target)))
            result.failedRegistrations.push_back(i);
        if (ApplyFailed(status) && IsFileRecord(action.typeId) && PathExists(resolved.source))
            result.failedFiles.push_back(i);
        if (observer)
            observer->OnAction(RecordIndexOf(i), action, resolved, status, error);
    }
    return result;
}
