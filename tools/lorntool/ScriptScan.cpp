#include "tools/lorntool/ScriptScan.h"

#include <climits>
#include <cstdio>

#include "deploy/SerialList.h"
#include "tools/lorntool/RecordFields.h"

namespace {

std::string Message(const char* format, long long a, long long b = 0, long long c = 0) {
    char text[256];
    snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

// The fields of one record's object bytes, walked as the codec walks them,
// noting what an encoder would not have written.
struct FieldWalk {
    bool ok = true;
    ScanProblem problem;
    int baseLength = 0;
    int bodyLength = 0;
    int fieldsEnd = 0;      // body-relative end of the last field present
    bool allPresent = true;
    std::vector<std::string> notes;
};

void WalkFields(CDeployAction& action, const unsigned char* object, int available,
                size_t objectOffset, FieldWalk& walk) {
    auto fail = [&](int at, const std::string& field, const std::string& reason) {
        walk.ok = false;
        walk.problem.offset = objectOffset + static_cast<size_t>(at);
        walk.problem.field = field;
        walk.problem.reason = reason;
    };
    if (available < 4)
        return fail(0, "", Message("the base section length is cut off (%lld bytes left)", available));
    walk.baseLength = static_cast<int32_t>(ReadBigEndian32(object));
    if (walk.baseLength < 0)
        return fail(0, "", Message("the base section length %lld is negative", walk.baseLength));
    if (walk.baseLength > 4 && available < 5)
        return fail(4, "typeId", "the type id is cut off");
    if (walk.baseLength != 5)
        walk.notes.push_back(Message("base section length %lld (the encoder writes 5)", walk.baseLength));
    std::vector<FieldSlot> fields = RecordFields(action);
    if (fields.empty())
        return;
    const int body = walk.baseLength;
    if (body > available)
        return fail(body, "", Message("the body section would start at byte %lld of a record object of %lld bytes", body, available));
    const unsigned char* source = object + body;
    const int left = available - body;
    if (left < 4)
        return fail(body, "", Message("the body section length is cut off (%lld bytes left)", left));
    walk.bodyLength = static_cast<int32_t>(ReadBigEndian32(source));
    if (walk.bodyLength < 0)
        return fail(body, "", Message("the body section length %lld is negative", walk.bodyLength));
    int consumed = 4;
    for (const FieldSlot& field : fields) {
        if (consumed >= walk.bodyLength) {
            walk.allPresent = false;
            walk.notes.push_back(std::string("field ") + field.name +
                                 " is not in the body; the launcher uses 0 or empty");
            continue;
        }
        const int at = body + consumed;
        const int room = left - consumed;
        if (room < 0)
            return fail(at, field.name, "the field starts past the end of the record");
        int used = 0;
        if (field.kind == FIELD_U32) {
            if (room < 4)
                return fail(at, field.name, Message("the number is cut off (%lld bytes left)", room));
            used = 4;
        } else {
            const bool text = field.kind == FIELD_TEXT;
            if (room < 4)
                return fail(at, field.name, Message("the length is cut off (%lld bytes left)", room));
            const int total = static_cast<int32_t>(ReadBigEndian32(source + consumed));
            if (total < 0)
                return fail(at, field.name, Message("the length %lld is negative", total));
            if (total > room)
                return fail(at, field.name, Message("the length %lld runs past the end of the record (%lld bytes left)", total, room));
            if (text) {
                if (room < 5)
                    return fail(at + 4, field.name, "the text kind is cut off");
                const int kind = source[consumed + 4];
                if (total >= 5 && kind != TEXT_KIND_ANSI && kind != TEXT_KIND_UTF16)
                    return fail(at + 4, field.name, Message("text kind %lld is neither 3 (ANSI) nor 4 (UTF-16)", kind));
                if (total >= 5 && kind == TEXT_KIND_UTF16)
                    walk.notes.push_back(std::string("field ") + field.name +
                                         " is a UTF-16 text; the launcher converts it");
                if (total < 5)
                    walk.notes.push_back(std::string("field ") + field.name +
                                         Message(" has length %lld; the launcher leaves it empty", total));
            } else if (total < 4) {
                walk.notes.push_back(std::string("field ") + field.name +
                                     Message(" has length %lld; the launcher leaves it empty", total));
            }
            used = total;
        }
        if (consumed > INT_MAX - used)
            return fail(at, field.name, "the lengths overflow");
        consumed += used;
    }
    walk.fieldsEnd = consumed;
}

void SetProblem(ScriptScan& scan, int record, size_t offset, const std::string& reason) {
    scan.problem.record = record;
    scan.problem.offset = offset;
    scan.problem.field.clear();
    scan.problem.reason = reason;
}

// One record at offset; false (with the scan's problem set) when the
// decoder fails on it. The list moves on by the record's declared length.
bool ScanRecord(const unsigned char* record, int left, size_t offset, int index,
                RecordScan& out, ScriptScan& scan) {
    out.offset = offset;
    if (left < 4) {
        SetProblem(scan, index, offset, Message("the record length is cut off (%lld bytes left)", left));
        return false;
    }
    out.length = ReadBigEndian32(record);
    const int length = static_cast<int32_t>(out.length);
    if (length < 4) {
        SetProblem(scan, index, offset, Message("the record length %lld is below 4", length));
        return false;
    }
    const int inFile = length < left ? length : left;
    out.bytes.assign(reinterpret_cast<const char*>(record), static_cast<size_t>(inFile));
    if (length > left)
        out.notes.push_back(Message("the record length %lld runs %lld bytes past the end of the file", length, length - left));

    CDeployAction probe;
    DecodeObject(probe, record, left);
    out.typeId = probe.typeId;
    out.action = CreateActionForRecord(record, left);
    CDeployAction plain;
    CDeployAction& decoded = out.action ? *out.action : plain;
    const int used = DecodeObject(decoded, record, left);

    FieldWalk walk;
    WalkFields(decoded, record + 4, inFile - 4, offset + 4, walk);
    if (used < 0 || !walk.ok) {
        scan.problem = walk.problem;
        scan.problem.record = index;
        if (walk.ok) {
            scan.problem.offset = offset;
            scan.problem.reason = "the decoder rejects the record";
        }
        return false;
    }
    if (!out.action && length > left) {
        SetProblem(scan, index, offset, Message("the record of type %lld, which the launcher steps over, declares %lld bytes but only %lld are left", out.typeId, length, left));
        return false;
    }
    out.notes.insert(out.notes.end(), walk.notes.begin(), walk.notes.end());
    if (!out.action || walk.baseLength != 5 || !walk.allPresent || !walk.notes.empty())
        return true;

    // Encoder-written fields, perhaps followed by bytes a newer writer added.
    const int bodyStart = 4 + walk.baseLength;
    const long long bodyEnd = static_cast<long long>(bodyStart) + walk.bodyLength;
    if (walk.fieldsEnd > walk.bodyLength || bodyEnd > inFile)
        return true;
    out.extra = out.bytes.substr(bodyStart + walk.fieldsEnd, walk.bodyLength - walk.fieldsEnd);
    out.trailing = out.bytes.substr(static_cast<size_t>(bodyEnd));
    if (length <= left && EncodeRecord(*out.action, out.extra, out.trailing) == out.bytes) {
        out.structured = true;
        if (!out.extra.empty())
            out.notes.push_back(Message("%lld bytes in the body behind the known fields", static_cast<long long>(out.extra.size())));
        if (!out.trailing.empty())
            out.notes.push_back(Message("%lld bytes in the record behind the body", static_cast<long long>(out.trailing.size())));
    } else {
        out.extra.clear();
        out.trailing.clear();
    }
    return true;
}

}  // namespace

uint32_t ReadBigEndian32(const unsigned char* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

void WriteBigEndian32(uint32_t value, std::string& out) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

std::string EncodeRecord(const CDeployAction& action, const std::string& extra,
                         const std::string& trailing) {
    const long long size = static_cast<long long>(ObjectSize(action)) +
                           static_cast<long long>(extra.size()) + trailing.size();
    if (size > INT_MAX)
        return std::string();
    std::string bytes(static_cast<size_t>(ObjectSize(action)), '\0');
    unsigned char* data = reinterpret_cast<unsigned char*>(&bytes[0]);
    if (EncodeObject(action, data, static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        return std::string();
    if (extra.empty() && trailing.empty())
        return bytes;
    // Body section length sits behind the record length and the base section.
    const size_t bodyAt = 4 + ReadBigEndian32(data + 4);
    std::string out;
    WriteBigEndian32(static_cast<uint32_t>(size), out);
    out.append(bytes, 4, bodyAt - 4);
    WriteBigEndian32(ReadBigEndian32(data + bodyAt) + static_cast<uint32_t>(extra.size()), out);
    out.append(bytes, bodyAt + 4, std::string::npos);
    out += extra;
    out += trailing;
    return out;
}

std::string DescribeProblem(const ScanProblem& problem) {
    char where[96];
    if (problem.record < 0)
        snprintf(where, sizeof(where), "header (offset %zu)", problem.offset);
    else
        snprintf(where, sizeof(where), "record %d (offset %zu)", problem.record, problem.offset);
    std::string text = where;
    if (!problem.field.empty())
        text += ", field " + problem.field;
    return text + ": " + problem.reason;
}

void ScanScript(const unsigned char* bytes, size_t size, ScriptScan& scan) {
    scan = ScriptScan();
    CActionFactory factory;
    CSerialList list;
    list.SetFactory(&factory);
    scan.loads = DecodeScript(list, bytes, size);

    auto walk = [&]() -> bool {
        if (size > static_cast<size_t>(INT_MAX)) {
            SetProblem(scan, -1, 0, "the file is larger than 2 GB");
            return false;
        }
        if (size < 4) {
            SetProblem(scan, -1, 0, Message("the file has %lld bytes; a script has at least 8", static_cast<long long>(size)));
            return false;
        }
        scan.declaredLength = ReadBigEndian32(bytes);
        if (static_cast<int32_t>(scan.declaredLength) < 0) {
            SetProblem(scan, -1, 0, Message("the total length %lld is negative", static_cast<int32_t>(scan.declaredLength)));
            return false;
        }
        const unsigned char* list = bytes + 4;
        const int available = static_cast<int>(size) - 4;
        if (available < 4) {
            SetProblem(scan, -1, 4, Message("the record count is cut off (%lld bytes left)", available));
            return false;
        }
        const int count = static_cast<int32_t>(ReadBigEndian32(list));
        if (count < 0) {
            SetProblem(scan, -1, 4, Message("the record count %lld is negative", count));
            return false;
        }
        int consumed = 4;
        for (int i = 0; i < count; ++i) {
            if (consumed > available) {
                SetProblem(scan, i, 4 + static_cast<size_t>(consumed),
                           Message("the record would start %lld bytes past the end of the file; "
                                  "the count says %lld records",
                                  consumed - available, count));
                return false;
            }
            RecordScan record;
            const bool ok = ScanRecord(list + consumed, available - consumed,
                                       4 + static_cast<size_t>(consumed), i, record, scan);
            if (!ok)
                return false;
            consumed = AddLengths(consumed, static_cast<int32_t>(record.length));
            scan.records.push_back(std::move(record));
            if (consumed < 0) {
                SetProblem(scan, i, scan.records.back().offset, "the record lengths overflow");
                return false;
            }
        }
        if (consumed < available)
            scan.trailing.assign(reinterpret_cast<const char*>(list + consumed),
                                 static_cast<size_t>(available - consumed));
        return true;
    };
    const bool walked = walk();
    if (!scan.loads && walked)
        SetProblem(scan, -1, 0, "the decoder rejects the script");
}
