// A record-by-record account of a script image, taken from the launcher's
// own decode and its trace: whether it loads, where each record and field
// lies, the bytes the decoder steps over, and the item a failure stops at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deploy/DeployAction.h"

// Where and why an image fails to load. record is -1 for the file header.
struct ScanProblem {
    int record = -1;
    size_t offset = 0;   // file offset of the failing item
    std::string field;   // empty when no field is concerned
    std::string reason;
};

struct RecordScan {
    size_t offset = 0;    // file offset of the record's length field
    uint32_t length = 0;  // declared record length
    int typeId = 0;
    // The decoded action; null for a type without class (stepped over).
    std::unique_ptr<CDeployAction> action;
    // True when EncodeRecord(action, extra, trailing) gives back exactly
    // the record's bytes; otherwise the record is only kept as bytes.
    bool structured = false;
    std::string extra;     // inside the body section, behind the known fields
    std::string trailing;  // inside the record, behind the body section
    // The record as the file holds it, from its length field on; shorter
    // than length when the length runs past the end of the file.
    std::string bytes;
    // How the record differs from what the encoder writes.
    std::vector<std::string> notes;
};

struct ScriptScan {
    bool loads = false;
    ScanProblem problem;  // set when the image does not load
    uint32_t declaredLength = 0;
    std::vector<RecordScan> records;  // when it loads
    std::string trailing;             // file bytes behind the last record
};

// Decodes the image as the launcher does; loads is that decode's verdict.
void ScanScript(const unsigned char* bytes, size_t size, ScriptScan& scan);

// One record as the encoder writes it, with extra bytes appended to the
// body section and trailing bytes to the record; empty when it cannot be
// encoded.
std::string EncodeRecord(const CDeployAction& action, const std::string& extra,
                         const std::string& trailing);

// "ScanProblem" as one line: record, offset, field, reason.
std::string DescribeProblem(const ScanProblem& problem);

uint32_t ReadBigEndian32(const unsigned char* bytes);
void WriteBigEndian32(uint32_t value, std::string& out);
