// The registry's names for root keys and value types, as the text form of
// a script writes them and the launch log and plan print them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NamedValue {
    const char* name;
    uint32_t value;
};

// Predefined root keys, long names first, then the short forms.
extern const NamedValue ROOT_KEY_NAMES[];
extern const size_t ROOT_KEY_NAME_COUNT;
// Registry value types.
extern const NamedValue VALUE_TYPE_NAMES[];
extern const size_t VALUE_TYPE_NAME_COUNT;

// The first name of value in table, or null.
const char* NameOfValue(const NamedValue* table, size_t count, uint32_t value);
// Exact-case lookup; false when name is not in table.
bool ValueOfName(const NamedValue* table, size_t count, const std::string& name,
                 uint32_t* value);

const uint32_t VALUE_REG_SZ = 1;
const uint32_t VALUE_REG_EXPAND_SZ = 2;
const uint32_t VALUE_REG_BINARY = 3;
const uint32_t VALUE_REG_DWORD = 4;
const uint32_t VALUE_REG_DWORD_BIG_ENDIAN = 5;
const uint32_t VALUE_REG_MULTI_SZ = 7;
const uint32_t VALUE_REG_QWORD = 11;
