/*
 * Maps registry root-key and value-type names to their numbers and back by linear search over two
 * tables. Several names can share a value, so NameOfValue returns the earliest: HKEY_LOCAL_MACHINE
 * rather than HKLM, REG_DWORD rather than REG_DWORD_LITTLE_ENDIAN.
 */
#include "deploy/RegistryNames.h"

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
        // *value is written only on a match; on false the caller's value is left as it was.
        if (name == table[i].name) {
            *value = table[i].value;
            return true;
        }
    }
    return false;
}
