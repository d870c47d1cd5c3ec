// The actions of a deployment script and their record layouts.
//
// Record (one nested object, Codec.h forms; offsets for the 5-byte base
// section the encoder writes):
//   0   record length, from this field to the end of the record
//   4   base section length (5)
//   8   typeId, 1 byte (ActionType)
//   9   body section length, from this field to the end of the body
//   13  the body fields of the type, in the order of the class's members
// A reader takes the body to start at 4 + the base section length and the
// next record at the record length, whatever the fields used. Body fields a
// shorter section lacks keep their constructed values: empty texts and
// buffers, zero numbers.
//
// The action operations get workDir, the launcher's folder without a
// trailing backslash, and return a status nobody reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "deploy/Codec.h"
#include "deploy/SerialList.h"
#include "io/DataBuf.h"

enum ActionType {
    ACTION_BASE = 0,  // no body; made only by a list without factory
    ACTION_REG_KEY = 1,
    ACTION_REG_KEY_REF = 2,
    ACTION_REG_VALUE = 3,
    ACTION_FILE = 4,
    ACTION_FILE_EX = 6,
    ACTION_FILE_EX_RAW = 8,
    ACTION_DIRECTORY = 9,
    ACTION_REGSVR_COMMAND = 10,
    ACTION_SERVICE = 11,
    ACTION_DLL_REGISTER = 12,
};

// The records that register a library (through regsvr32 or in process):
// nothing outside the library tells whether they were applied.
inline bool IsRegistration(int typeId) {
    return typeId == ACTION_REGSVR_COMMAND || typeId == ACTION_DLL_REGISTER;
}

// The records that place a file.
inline bool IsFileRecord(int typeId) {
    return typeId == ACTION_FILE || typeId == ACTION_FILE_EX || typeId == ACTION_FILE_EX_RAW;
}

const char* ActionTypeToString(int typeId);

class CDeployAction : public CSerializable {
public:
    explicit CDeployAction(uint8_t type = ACTION_BASE) : typeId(type) {}
    CDeployAction(const CDeployAction&) = delete;
    CDeployAction& operator=(const CDeployAction&) = delete;

    // The base section: typeId alone.
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override;
    int Encode(unsigned char* destination, int available) const override;
    int GetEncodedSize() const override;

    // What the record does, by its type (deploy/ActionOperations.cpp, on
    // Windows only: the record classes themselves hold only what the file
    // format needs). Collect copies what the action installs from the
    // system into the package; records without an operation do nothing
    // and answer 0.
    int Collect(const std::string& workDir);
    int Install(const std::string& workDir);
    int Uninstall(const std::string& workDir);

    uint8_t typeId;
};

// The empty action for a type id; null for ids without a class (0, 5, 7 and
// above 12).
std::unique_ptr<CDeployAction> CreateDeployAction(int typeId);
// The empty action for the record at record, by the type id in its base
// section; a record too short to hold one counts as type 0 (null).
std::unique_ptr<CDeployAction> CreateActionForRecord(const unsigned char* record, int available);

// The deployment factory on its own, for lists decoded outside the engine.
class CActionFactory : public CSerialFactory {
public:
    std::unique_ptr<CSerializable> CreateObject(const unsigned char* record,
                                                int available) override {
        return CreateActionForRecord(record, available);
    }
};

// Body layouts shared by several types.

// Types 1 and 2.
class CKeyRecord : public CDeployAction {
public:
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override;
    int Encode(unsigned char* destination, int available) const override;
    int GetEncodedSize() const override;

    uint32_t rootKey = 0;  // value of a predefined root key handle
    ScriptText keyPath;

protected:
    explicit CKeyRecord(uint8_t type) : CDeployAction(type) {}
};

// Types 4 and 9.
class CTextRecord : public CDeployAction {
public:
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override;
    int Encode(unsigned char* destination, int available) const override;
    int GetEncodedSize() const override;

    ScriptText path;

protected:
    explicit CTextRecord(uint8_t type) : CDeployAction(type) {}
};

// Types 6, 8, 10 and 12: two texts, named by each class.
class CTwoTextRecord : public CDeployAction {
public:
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override;
    int Encode(unsigned char* destination, int available) const override;
    int GetEncodedSize() const override;

protected:
    CTwoTextRecord(uint8_t type, ScriptText& first, ScriptText& second)
        : CDeployAction(type), first_(first), second_(second) {}

private:
    ScriptText& first_;
    ScriptText& second_;
};

// The record classes. Their effects live in FileActions.cpp (files,
// shortcuts, directories), RegistryActions.cpp, ServiceActions.cpp and
// DllActions.cpp.

class CRegKeyAction : public CKeyRecord {
public:
    CRegKeyAction() : CKeyRecord(ACTION_REG_KEY) {}
};

class CRegKeyRefAction : public CKeyRecord {
public:
    CRegKeyRefAction() : CKeyRecord(ACTION_REG_KEY_REF) {}
};

class CRegValueAction : public CDeployAction {
public:
    CRegValueAction() : CDeployAction(ACTION_REG_VALUE) {}
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override;
    int Encode(unsigned char* destination, int available) const override;
    int GetEncodedSize() const override;

    uint32_t rootKey = 0;
    ScriptText keyPath;
    ScriptText valueName;
    uint32_t reservedWord = 0;
    uint32_t valueType = 0;  // REG_ type
    CDataBuf valueData;
    CDataBuf oldData;
    uint32_t oldType = 0;
};

class CFileAction : public CTextRecord {
public:
    CFileAction() : CTextRecord(ACTION_FILE) {}
};

class CFileExAction : public CTwoTextRecord {
public:
    CFileExAction() : CFileExAction(ACTION_FILE_EX) {}

    ScriptText auxText;  // not used
    ScriptText path;

protected:
    explicit CFileExAction(uint8_t type) : CTwoTextRecord(type, auxText, path) {}
};

// As type 6, but its uninstall takes path as written, without macros.
class CFileExRawAction : public CFileExAction {
public:
    CFileExRawAction() : CFileExAction(ACTION_FILE_EX_RAW) {}
};

class CDirectoryAction : public CTextRecord {
public:
    CDirectoryAction() : CTextRecord(ACTION_DIRECTORY) {}
};

class CRegsvrCommandAction : public CTwoTextRecord {
public:
    CRegsvrCommandAction() : CTwoTextRecord(ACTION_REGSVR_COMMAND, program, parameters) {}

    ScriptText program;
    ScriptText parameters;
};

class CServiceAction : public CDeployAction {
public:
    CServiceAction() : CDeployAction(ACTION_SERVICE) {}
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override;
    int Encode(unsigned char* destination, int available) const override;
    int GetEncodedSize() const override;

    // The parameters of the service creation call, in its order.
    uint32_t managerWord = 0;
    ScriptText serviceName;
    ScriptText displayName;
    uint32_t desiredAccess = 0;
    uint32_t serviceType = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
    ScriptText binaryPath;
    ScriptText loadOrderGroup;
    ScriptText dependencies;  // names separated by NUL bytes
    ScriptText serviceStartName;
    ScriptText accountPassword;
};

class CDllRegisterAction : public CTwoTextRecord {
public:
    CDllRegisterAction() : CTwoTextRecord(ACTION_DLL_REGISTER, dllPath, auxText2) {}

    ScriptText dllPath;
    ScriptText auxText2;  // not used
};
