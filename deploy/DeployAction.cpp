/*
 * Decodes, encodes and sizes deploy action records, one codec section per class level.
 * CDeployAction writes its typeId section behind CSerializable's bytes, and each record class adds
 * its own section behind that. Each record class lists its fields once, as a tuple of references.
 * Three generic helpers unpack that list, so Decode, Encode and GetEncodedSize walk the same
 * fields in the same order. The factories map a type id to a new action, and CreateActionForRecord
 * finds that id by decoding a bare CDeployAction first.
 */
#include "deploy/DeployAction.h"

#include <tuple>

namespace {

// Each size must equal what EncodeSectionField writes for that type, or GetEncodedSize and Encode
// disagree on a record's length.
int FieldSize(uint8_t) {
    return 1;
}
int FieldSize(uint32_t) {
    return 4;
}
int FieldSize(const ScriptText& text) {
    return TextSize(text);
}
int FieldSize(const CDataBuf& buffer) {
    return BufferSize(buffer);
}

// One class level's section, behind the usedBefore bytes of its base.
template <typename... Fields>
int DecodeLevel(int usedBefore, const unsigned char* source, int available, DecodeTrace* trace,
                Fields&... fields) {
    int length = 0;
    int consumed = 0;
    // On success source and available point past the base's bytes, so the fields below are read
    // from this section's start.
    if (!BeginDecodeSection(usedBefore, &length, &consumed, &source, &available, trace))
        return -1;
    // The fold over && reads the fields left to right in wire order and stops at the first
    // failure. A field past the section's declared end keeps its constructed value.
    if (!(DecodeSectionField(fields, length, &consumed, source, available, trace) && ...))
        return -1;
    // The result is the base's bytes plus the declared section length, not the bytes read, so
    // fields a newer writer added behind these are skipped; a base of 12 and a section of 20 give
    // 32.
    return EndDecodeSection(usedBefore, length, trace);
}

template <typename... Fields>
int EncodeLevel(int usedBefore, unsigned char* destination, int available,
                const Fields&... fields) {
    int length = 0;
    // The section length starts at 4, for the length field reserved at the front.
    if (!BeginEncodeSection(usedBefore, &length, &destination, &available))
        return -1;
    // Each field is appended behind the ones before it and adds its encoded size to length.
    if (!(EncodeSectionField(fields, &length, destination, available) && ...))
        return -1;
    // The final length is written into the 4 reserved bytes only after every field is in place.
    if (!EndEncodeSection(length, destination))
        return -1;
    // With a base of 10 and one uint32 and one uint8 field, length is 4 + 4 + 1 = 9 and the result
    // is 19.
    return usedBefore + length;
}

template <typename... Fields>
int LevelSize(int baseSize, const Fields&... fields) {
    // A unary fold over + is ill-formed for an empty pack, so every level must list at least one
    // field; for one uint8 and one text, the size is baseSize + 4 + 1 + TextSize.
    return baseSize + 4 + (FieldSize(fields) + ...);
}

// The same, with the fields as a tuple of references: each layout lists its
// fields once and all three operations use that list.
template <typename Tuple>
int DecodeBody(int usedBefore, const unsigned char* source, int available, DecodeTrace* trace,
               Tuple fields) {
    // The tuple holds references, so the decode writes straight into the record's members.
    return std::apply(
        [&](auto&... f) { return DecodeLevel(usedBefore, source, available, trace, f...); },
        fields);
}
template <typename Tuple>
int EncodeBody(int usedBefore, unsigned char* destination, int available, Tuple fields) {
    return std::apply(
        [&](const auto&... f) { return EncodeLevel(usedBefore, destination, available, f...); },
        fields);
}
template <typename Tuple>
int BodySize(int baseSize, Tuple fields) {
    return std::apply([&](const auto&... f) { return LevelSize(baseSize, f...); }, fields);
}

// R is deduced as const for Encode and GetEncodedSize, so std::tie yields const references there.
// The order given is the order on the wire, and reordering changes the format.
template <typename R>
auto KeyFields(R& r) {
    return std::tie(r.rootKey, r.keyPath);
}
template <typename R>
auto TextFields(R& r) {
    return std::tie(r.path);
}
template <typename R>
auto RegValueFields(R& r) {
    return std::tie(r.rootKey, r.keyPath, r.valueName, r.reservedWord, r.valueType, r.valueData,
                    r.oldData, r.oldType);
}
template <typename R>
auto ServiceFields(R& r) {
    return std::tie(r.managerWord, r.serviceName, r.displayName, r.desiredAccess, r.serviceType,
                    r.startType, r.errorControl, r.binaryPath, r.loadOrderGroup, r.dependencies,
                    r.serviceStartName, r.accountPassword);
}

}  // namespace

// Gives readable names to type ids for tools and traces; ids with no case yield "Unknown".
const char* ActionTypeToString(int typeId) {
    switch (typeId) {
    case ACTION_BASE: return "Base";
    case ACTION_REG_KEY: return "RegKey";
    case ACTION_REG_KEY_REF: return "RegKeyRef";
    case ACTION_REG_VALUE: return "RegValue";
    case ACTION_FILE: return "File";
    case ACTION_FILE_EX: return "FileEx";
    case ACTION_FILE_EX_RAW: return "FileExRaw";
    case ACTION_DIRECTORY: return "Directory";
    case ACTION_REGSVR_COMMAND: return "RegsvrCommand";
    case ACTION_SERVICE: return "Service";
    case ACTION_DLL_REGISTER: return "DllRegister";
    default: return "Unknown";
    }
}

// ACTION_BASE and unknown ids yield null, so callers must check before use.
std::unique_ptr<CDeployAction> CreateDeployAction(int typeId) {
    switch (typeId) {
    case ACTION_REG_KEY: return std::unique_ptr<CDeployAction>(new CRegKeyAction());
    case ACTION_REG_KEY_REF: return std::unique_ptr<CDeployAction>(new CRegKeyRefAction());
    case ACTION_REG_VALUE: return std::unique_ptr<CDeployAction>(new CRegValueAction());
    case ACTION_FILE: return std::unique_ptr<CDeployAction>(new CFileAction());
    case ACTION_FILE_EX: return std::unique_ptr<CDeployAction>(new CFileExAction());
    case ACTION_FILE_EX_RAW: return std::unique_ptr<CDeployAction>(new CFileExRawAction());
    case ACTION_DIRECTORY: return std::unique_ptr<CDeployAction>(new CDirectoryAction());
    case ACTION_REGSVR_COMMAND: return std::unique_ptr<CDeployAction>(new CRegsvrCommandAction());
    case ACTION_SERVICE: return std::unique_ptr<CDeployAction>(new CServiceAction());
    case ACTION_DLL_REGISTER: return std::unique_ptr<CDeployAction>(new CDllRegisterAction());
    default: return nullptr;
    }
}

// The probe knows only the CDeployAction level. DecodeObject returns the declared object length,
// so any sections of a derived level are passed over unread.
std::unique_ptr<CDeployAction> CreateActionForRecord(const unsigned char* record, int available) {
    CDeployAction probe;
    DecodeObject(probe, record, available);
    return CreateDeployAction(probe.typeId);
}

// CSerializable's result becomes usedBefore, so typeId's section follows the root level's bytes.
int CDeployAction::Decode(const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeLevel(CSerializable::Decode(source, available, trace), source, available, trace,
                       typeId);
}
int CDeployAction::Encode(unsigned char* destination, int available) const {
    return EncodeLevel(CSerializable::Encode(destination, available), destination, available,
                       typeId);
}
int CDeployAction::GetEncodedSize() const {
    return LevelSize(CSerializable::GetEncodedSize(), typeId);
}

// The CDeployAction level is decoded first, and its result places the key section behind it.
int CKeyRecord::Decode(const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeBody(CDeployAction::Decode(source, available, trace), source, available, trace,
                      KeyFields(*this));
}
int CKeyRecord::Encode(unsigned char* destination, int available) const {
    return EncodeBody(CDeployAction::Encode(destination, available), destination, available, KeyFields(*this));
}
int CKeyRecord::GetEncodedSize() const {
    return BodySize(CDeployAction::GetEncodedSize(), KeyFields(*this));
}

int CTextRecord::Decode(const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeBody(CDeployAction::Decode(source, available, trace), source, available, trace,
                      TextFields(*this));
}
int CTextRecord::Encode(unsigned char* destination, int available) const {
    return EncodeBody(CDeployAction::Encode(destination, available), destination, available, TextFields(*this));
}
int CTextRecord::GetEncodedSize() const {
    return BodySize(CDeployAction::GetEncodedSize(), TextFields(*this));
}

// first_ and second_ are listed inline; their order here is their order on the wire.
int CTwoTextRecord::Decode(const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeBody(CDeployAction::Decode(source, available, trace), source, available, trace,
                      std::tie(first_, second_));
}
int CTwoTextRecord::Encode(unsigned char* destination, int available) const {
    return EncodeBody(CDeployAction::Encode(destination, available), destination, available, std::tie(first_, second_));
}
int CTwoTextRecord::GetEncodedSize() const {
    return BodySize(CDeployAction::GetEncodedSize(), std::tie(first_, second_));
}

int CRegValueAction::Decode(const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeBody(CDeployAction::Decode(source, available, trace), source, available, trace,
                      RegValueFields(*this));
}
int CRegValueAction::Encode(unsigned char* destination, int available) const {
    return EncodeBody(CDeployAction::Encode(destination, available), destination, available, RegValueFields(*this));
}
int CRegValueAction::GetEncodedSize() const {
    return BodySize(CDeployAction::GetEncodedSize(), RegValueFields(*this));
}

int CServiceAction::Decode(const unsigned char* source, int available, DecodeTrace* trace) {
    return DecodeBody(CDeployAction::Decode(source, available, trace), source, available, trace,
                      ServiceFields(*this));
}
int CServiceAction::Encode(unsigned char* destination, int available) const {
    return EncodeBody(CDeployAction::Encode(destination, available), destination, available, ServiceFields(*this));
}
int CServiceAction::GetEncodedSize() const {
    return BodySize(CDeployAction::GetEncodedSize(), ServiceFields(*this));
}
