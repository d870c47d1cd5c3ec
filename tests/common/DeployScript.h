// Deployment scripts for tests, written with the product's own encoder.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"

namespace testscript {

// The bytes of one record (a nested object), as the script holds it.
inline std::string Record(const CSerializable& action) {
    // The string is sized by ObjectSize and encoded in place; if the count EncodeObject returns
    // differs from that size, the result is an empty string rather than partial bytes.
    std::string bytes(static_cast<size_t>(ObjectSize(action)), '\0');
    int n = EncodeObject(action, reinterpret_cast<unsigned char*>(&bytes[0]),
                         static_cast<int>(bytes.size()));
    return n == static_cast<int>(bytes.size()) ? bytes : std::string();
}

// Builds a default-constructed T and sets only its path member.
template <typename T>
std::unique_ptr<T> WithPath(const std::string& path) {
    std::unique_ptr<T> action(new T());
    action->path = path;
    return action;
}

// Collects actions in run order and turns them into a script file.
class ScriptBuilder {
public:
    // The list takes ownership and keeps actions in the order added, which is their run order;
    // returning *this allows chains such as Directory("a").File("a\\b").
    ScriptBuilder& Add(std::unique_ptr<CDeployAction> action) {
        list_.Append(std::move(action));
        return *this;
    }
    ScriptBuilder& File(const std::string& path) { return Add(WithPath<CFileAction>(path)); }
    ScriptBuilder& Directory(const std::string& path) {
        return Add(WithPath<CDirectoryAction>(path));
    }
    ScriptBuilder& FileEx(const std::string& auxText, const std::string& path) {
        std::unique_ptr<CFileExAction> action(new CFileExAction());
        action->auxText = auxText;
        action->path = path;
        return Add(std::move(action));
    }
    ScriptBuilder& RegKey(uint32_t rootKey, const std::string& keyPath) {
        std::unique_ptr<CRegKeyAction> action(new CRegKeyAction());
        action->rootKey = rootKey;
        action->keyPath = keyPath;
        return Add(std::move(action));
    }
    // A string value (REG_SZ) of text and its NUL.
    ScriptBuilder& RegText(uint32_t rootKey, const std::string& keyPath,
                           const std::string& name, const std::string& text) {
        // Data size counts the NUL: "abc" gives 4 bytes, of which memcpy fills 3; if New fails,
        // the action is still added, without data.
        std::unique_ptr<CRegValueAction> action(new CRegValueAction());
        action->rootKey = rootKey;
        action->keyPath = keyPath;
        action->valueName = name;
        action->valueType = 1;  // REG_SZ
        if (action->valueData.New(static_cast<uint32_t>(text.size() + 1), 1))
            memcpy(action->valueData.data, text.data(), text.size());
        return Add(std::move(action));
    }

    // Gives read-only access to the collected actions without encoding them.
    const CSerialList& List() const { return list_; }
    std::string Bytes() const { return EncodeScript(list_); }
    bool WriteTo(const std::string& path) const {
        std::string bytes = Bytes();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The file is created or truncated even when encoding gave nothing; an empty encoding or a
        // failed stream both report false.
        return !bytes.empty() && out.good();
    }

private:
    CSerialList list_;
};

}  // namespace testscript
