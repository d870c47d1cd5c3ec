/*
 * Exposes each record class's body fields as named slots that point into a live action, so the
 * caller can read or write them without knowing the class, and maps record type ids to and from
 * their text names. RecordFields picks the field list by the action's dynamic type, and
 * RecordTypeFromName works by asking RecordTypeName about each id in turn.
 */
#include "tools/lorntool/RecordFields.h"

#include <cstring>

namespace {

// Each helper sets only the pointer that matches its kind and leaves the other two null, which is
// what FieldSlot promises.
FieldSlot Number(const char* name, uint32_t& value) {
    return FieldSlot{name, FIELD_U32, &value, nullptr, nullptr};
}
FieldSlot Text(const char* name, std::string& value) {
    return FieldSlot{name, FIELD_TEXT, nullptr, &value, nullptr};
}
FieldSlot Buffer(const char* name, CDataBuf& value) {
    return FieldSlot{name, FIELD_BUFFER, nullptr, nullptr, &value};
}

// The lengths are compared first, so a prefix never matches. Only A–Z are folded, so bytes outside
// ASCII, such as UTF-8 text, must match exactly.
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
    // The first dynamic_cast that succeeds decides the list, so a class derived from one listed
    // earlier would get that earlier class's fields.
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
    // Any other action, including a plain CDeployAction, has no body fields.
    return {};
}

const char* RecordTypeName(int typeId) {
    // The base id is never given a name, and neither is any id for which CreateDeployAction yields
    // nothing.
    if (typeId == ACTION_BASE || !CreateDeployAction(typeId))
        return nullptr;
    return ActionTypeToString(typeId);
}

int RecordTypeFromName(const std::string& name) {
    // The scan is linear over ids 1 to 255 and returns the first match, so "regvalue" finds the id
    // named "RegValue". An id outside that range is never found.
    for (int id = 1; id <= 255; ++id) {
        const char* known = RecordTypeName(id);
        if (known && EqualsNoCaseAscii(name, known))
            return id;
    }
    return -1;
}

