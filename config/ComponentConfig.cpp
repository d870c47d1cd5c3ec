#include "config/ComponentConfig.h"

#include <shlwapi.h>

#include <cstdlib>

#include "config/IniFile.h"
#include "fs/PathUtil.h"

namespace {

const char kListName[] = "lornRun.ini";
const char kStartFile[] = ".\\Start.ini";
const char kModuleSection[] = "ModuleName";
const char kNameSection[] = "ChineseName";
const char kOptionSection[] = "Option";

// Guards the singleton pointer from program start to exit.
CritSec& InstanceLock() {
    static CritSec lock;
    return lock;
}
// Constructed during static initialisation, before any thread can start.
CritSec& g_instanceLockInit = InstanceLock();

ComponentConfig* volatile g_instance = nullptr;

}  // namespace

ComponentConfig* ComponentConfig::Instance() {
    if (g_instance != nullptr)
        return g_instance;
    Lock lock(InstanceLock());
    if (g_instance == nullptr)
        g_instance = new ComponentConfig();
    return g_instance;
}

void ComponentConfig::DestroyInstance() {
    if (g_instance == nullptr)
        return;
    Lock lock(InstanceLock());
    if (g_instance != nullptr) {
        g_instance->queue_.clear();
        delete g_instance;
        g_instance = nullptr;
    }
}

std::string ComponentConfig::ListPath() {
    return GetModuleDir() + kListName;
}

bool ComponentConfig::Load() {
    Lock lock(lock_);
    std::string file = ListPath();
    if (!PathFileExistsA(file.c_str()))
        return false;
    StringList keys;
    ReadKeys(file, keys);
    for (const std::string& key : keys)
        queue_.push_back(key);
    return true;
}

bool ComponentConfig::PopNext(std::string& key) {
    if (queue_.empty())
        return false;
    key = queue_.front();
    queue_.pop_front();
    return true;
}

void ComponentConfig::ReadKeys(const std::string& listPath, StringList& keys) {
    IniFile(listPath).GetKeys(kModuleSection, keys);
}

ComponentEntry ComponentConfig::GetComponent(const std::string& key) const {
    return ReadComponent(ListPath(), key);
}

ComponentEntry ComponentConfig::ReadComponent(const std::string& listPath, const std::string& key) {
    IniFile ini(listPath);
    std::string section = ini.GetString(kModuleSection, key.c_str(), nullptr);
    ComponentEntry entry;
    entry.section = section;
    entry.path = ini.GetString(section.c_str(), "path", nullptr);
    entry.type = ini.GetString(section.c_str(), "type", nullptr);
    entry.exe = ini.GetString(section.c_str(), "exe", nullptr);
    entry.parameter = ini.GetString(section.c_str(), "parameter", nullptr);
    entry.chineseName = ini.GetString(kNameSection, section.c_str(), nullptr);
    return entry;
}

bool ComponentConfig::LogRequested() const {
    return atoi(IniFile(ListPath()).GetString(kOptionSection, "Log", nullptr).c_str()) != 0;
}

std::string ComponentConfig::GetStartExe() const {
    return IniFile(kStartFile).GetString(kOptionSection, "exe", nullptr);
}

std::string ComponentConfig::GetStartCmd() const {
    return IniFile(kStartFile).GetString(kOptionSection, "cmd", nullptr);
}
