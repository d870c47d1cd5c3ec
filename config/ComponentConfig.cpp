#include "config/ComponentConfig.h"

#include <cstdlib>

#include "base/Gbk.h"
#include "base/WinText.h"
#include "config/IniFile.h"
#include "deploy/PackageLayout.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"

namespace {

// In the current directory.
const std::string kStartFile = std::string(".\\") + PACKAGE_START_NAME;
const char kModuleSection[] = "ModuleName";
const char kNameSection[] = "ChineseName";
const char kOptionSection[] = "Option";

// Guards the singleton pointer from program start to exit. Constructed
// during static initialisation, before any thread can start. (No static
// inside a function here or elsewhere in the launcher: its thread-safe
// initialisation would link a threads library the program does not need.)
CritSec g_instanceLock;

CritSec& InstanceLock() {
    return g_instanceLock;
}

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

std::string ComponentConfig::ListPath(const std::string& gameDir) {
    return gameDir + "\\" + PACKAGE_LIST_NAME;
}

bool ComponentConfig::Load(const std::string& gameDir) {
    Lock lock(lock_);
    const std::string file = ListPath(gameDir);
    if (!PathExists(file))
        return false;
    listPath_ = file;
    inMemory_ = false;
    StringList keys;
    ReadKeys(file, keys);
    for (const std::string& key : keys)
        queue_.push_back(key);
    return true;
}

void ComponentConfig::LoadBytes(const std::string& listPath, const std::string& bytes) {
    Lock lock(lock_);
    listPath_ = listPath;
    inMemory_ = true;
    // As the file reader takes it: a list too large reads as empty.
    list_ = bytes.size() > IniFile::INI_FILE_MAX ? IniDoc() : ParseIni(IniFileText(bytes));
    StringList keys;
    list_.ReadKeys(kModuleSection, keys);
    for (const std::string& key : keys)
        queue_.push_back(Utf8FromGbk(key));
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

namespace {

ComponentEntry ComponentOf(const IniDoc& list, const std::string& key) {
    // The section's name is looked up as the file stores it.
    const std::string section = list.Read(kModuleSection, GbkFromUtf8(key));
    ComponentEntry entry;
    entry.section = Utf8FromGbk(section);
    entry.path = Utf8FromGbk(list.Read(section, "path"));
    entry.type = Utf8FromGbk(list.Read(section, "type"));
    entry.exe = Utf8FromGbk(list.Read(section, "exe"));
    entry.parameter = Utf8FromGbk(list.Read(section, "parameter"));
    entry.chineseName = Utf8FromGbk(list.Read(kNameSection, section));
    return entry;
}

}  // namespace

ComponentEntry ComponentConfig::GetComponent(const std::string& key) const {
    return inMemory_ ? ComponentOf(list_, key) : ReadComponent(listPath_, key);
}

ComponentEntry ComponentConfig::ReadComponent(const std::string& listPath, const std::string& key) {
    // One reading of the file for the six values.
    return ComponentOf(IniFile(listPath).Read(), key);
}

bool ComponentConfig::LogRequested(const std::string& gameDir) {
    return atoi(IniFile(ListPath(gameDir)).GetString(kOptionSection, "Log", nullptr).c_str()) != 0;
}

std::string ComponentConfig::GetStartExe() const {
    return IniFile(kStartFile).GetString(kOptionSection, "exe", nullptr);
}

std::string ComponentConfig::GetStartCmd() const {
    return IniFile(kStartFile).GetString(kOptionSection, "cmd", nullptr);
}

std::string ComponentConfig::StartFilePath() {
    return FullPathOf(kStartFile);
}
