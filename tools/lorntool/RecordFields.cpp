#include "tools/lorntool/RecordFields.h"

#include <cstring>

namespace {

FieldSlot Number(const char* name, uint32_t& value) {
    return FieldSlot{name, FIELD_U32, &value, nullptr, nullptr};
}
FieldSlot Text(const char* name, std::string& value) {
    return FieldSlot{name, FIELD_TEXT, nullptr, &value, nullptr};
}
FieldSlot Buffer(const char* name, CDataBuf& value) {
    return FieldSlot{name, FIELD_BUFFER, nullptr, nullptr, &value};
}

bool EqualsNoCaseAscii(const std::string& a, const char* b) {
    if (a.size() != strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

// Must list the fields exactly as DeployAction.cpp encodes them.
std::vector<FieldSlot> RecordFields(CDeployAction& action) {
    if (auto* r = dynamic_cast<CKeyRecord*>(&action))
        return {Number("rootKey", r->rootKey), Text("keyPath", r->keyPath)};
    if (auto* r = dynamic_cast<CTextRecord*>(&action))
        return {Text("path", r->path)};
    if (auto* r = dynamic_cast<CFileExAction*>(&action))
        return {Text("auxText", r->auxText), Text("path", r->path)};
    if (auto* r = dynamic_cast<CRegsvrCommandAction*>(&action))
        return {Text("program", r->program), Text("parameters", r->parameters)};
    if (auto* r = dynamic_cast<CDllRegisterAction*>(&action))
        return {Text("dllPath", r->dllPath), Text("auxText2", r->auxText2)};
    if (auto* r = dynamic_cast<CRegValueAction*>(&action))
        return {Number("rootKey", r->rootKey),       Text("keyPath", r->keyPath),
                Text("valueName", r->valueName),     Number("reservedWord", r->reservedWord),
                Number("valueType", r->valueType),   Buffer("valueData", r->valueData),
                Buffer("oldData", r->oldData),       Number("oldType", r->oldType)};
    if (auto* r = dynamic_cast<CServiceAction*>(&action))
        return {Number("managerWord", r->managerWord),
                Text("serviceName", r->serviceName),
                Text("displayName", r->displayName),
                Number("desiredAccess", r->desiredAccess),
                Number("serviceType", r->serviceType),
                Number("startType", r->startType),
                Number("errorControl", r->errorControl),
                Text("binaryPath", r->binaryPath),
                Text("loadOrderGroup", r->loadOrderGroup),
                Text("dependencies", r->dependencies),
                Text("serviceStartName", r->serviceStartName),
                Text("accountPassword", r->accountPassword)};
    return {};
}

const char* RecordTypeName(int typeId) {
    if (typeId == ACTION_BASE || !CreateDeployAction(typeId))
        return nullptr;
    return ActionTypeToString(typeId);
}

int RecordTypeFromName(const std::string& name) {
    for (int id = 1; id <= 255; ++id) {
        const char* known = RecordTypeName(id);
        if (known && EqualsNoCaseAscii(name, known))
            return id;
    }
    return -1;
}

const NamedValue ROOT_KEY_NAMES[] = {
    {"HKEY_CLASSES_ROOT", 0x80000000u},
    {"HKEY_CURRENT_USER", 0x80000001u},
    {"HKEY_LOCAL_MACHINE", 0x80000002u},
    {"HKEY_USERS", 0x80000003u},
    {"HKEY_PERFORMANCE_DATA", 0x80000004u},
    {"HKEY_CURRENT_CONFIG", 0x80000005u},
    {"HKEY_DYN_DATA", 0x80000006u},
    {"HKEY_PERFORMANCE_TEXT", 0x80000050u},
    {"HKEY_PERFORMANCE_NLSTEXT", 0x80000060u},
    {"HKCR", 0x80000000u},
    {"HKCU", 0x80000001u},
    {"HKLM", 0x80000002u},
    {"HKU", 0x80000003u},
    {"HKCC", 0x80000005u},
};
const size_t ROOT_KEY_NAME_COUNT = sizeof(ROOT_KEY_NAMES) / sizeof(ROOT_KEY_NAMES[0]);

const NamedValue VALUE_TYPE_NAMES[] = {
    {"REG_NONE", 0},
    {"REG_SZ", VALUE_REG_SZ},
    {"REG_EXPAND_SZ", VALUE_REG_EXPAND_SZ},
    {"REG_BINARY", VALUE_REG_BINARY},
    {"REG_DWORD", VALUE_REG_DWORD},
    {"REG_DWORD_BIG_ENDIAN", VALUE_REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", 6},
    {"REG_MULTI_SZ", VALUE_REG_MULTI_SZ},
    {"REG_RESOURCE_LIST", 8},
    {"REG_FULL_RESOURCE_DESCRIPTOR", 9},
    {"REG_RESOURCE_REQUIREMENTS_LIST", 10},
    {"REG_QWORD", VALUE_REG_QWORD},
    {"REG_DWORD_LITTLE_ENDIAN", VALUE_REG_DWORD},
    {"REG_QWORD_LITTLE_ENDIAN", VALUE_REG_QWORD},
};
const size_t VALUE_TYPE_NAME_COUNT = sizeof(VALUE_TYPE_NAMES) / sizeof(VALUE_TYPE_NAMES[0]);

const char* NameOfValue(const NamedValue* table, size_t count, uint32_t value) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].value == value)
            return table[i].name;
    }
    return nullptr;
}

bool ValueOfName(const NamedValue* table, size_t count, const std::string& name,
                 uint32_t* value) {
    for (size_t i = 0; i < count; ++i) {
        if (name == table[i].name) {
            *value = table[i].value;
            return true;
        }
    }
    return false;
}
