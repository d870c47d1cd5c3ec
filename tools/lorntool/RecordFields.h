// The body fields of every record class by name, in encoding order, and the
// names the text form uses for record types, root keys and value types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deploy/DeployAction.h"

enum FieldKind {
    FIELD_U32 = 1,
    FIELD_TEXT = 2,
    FIELD_BUFFER = 3,
};

// One body field of a live action; exactly one pointer is set, by kind.
struct FieldSlot {
    const char* name;
    FieldKind kind;
    uint32_t* number;
    std::string* text;
    CDataBuf* buffer;
};

// The body fields of action in the order the record stores them; empty for
// a plain CDeployAction (no body).
std::vector<FieldSlot> RecordFields(CDeployAction& action);

// Text-form name of a type id ("RegValue"), or null for ids without a class.
const char* RecordTypeName(int typeId);
// The type id for a name, without regard to ASCII case; -1 when unknown.
int RecordTypeFromName(const std::string& name);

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
