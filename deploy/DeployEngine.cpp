#include "deploy/DeployEngine.h"

#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"
#include "fs/PathUtil.h"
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
    return CreateActionForRecord(record, available);
}

void CDeployEngine::Deploy(const std::string& workDir) {
    std::string dir = workDir;
    actions_.Clear();
    actions_.SetFactory(this);
    RemoveTrailingBackslash(dir);
    if (!LoadScriptFile(actions_, dir + "\\" + PACKAGE_FOLDER + "\\reg.lorn"))
        return;
    // Only this engine's factory fills the list, and it makes actions only.
    for (const auto& object : actions_.GetObjects())
        static_cast<CDeployAction*>(object.get())->Install(dir);
}
