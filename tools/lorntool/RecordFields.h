// The body fields of every record class by name, in encoding order, and the
// names the text form uses for record types, root keys and value types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deploy/DeployAction.h"
#include "deploy/RegistryNames.h"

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


