/*
 * Runs the launcher's own decoder over a script image with a DecodeTrace attached, then turns the
 * trace into either one explained failure or a per-record account. On failure, Explain picks the
 * item the decoder stopped on and words it by its kind (header, record object, section or field,
 * the last via ExplainField). On success, ScanScript groups trace items by element, hands each
 * record the next decoded object when the factory makes one for its type, and lets DescribeRecord
 * collect layout notes and test whether EncodeRecord reproduces the record's bytes. EncodeRecord
 * re-encodes an action and splices extra and trailing bytes in, raising the lengths to match.
 */
#include "tools/lorntool/ScriptScan.h"

#include <climits>
#include <cstdio>

#include "deploy/SerialList.h"
#include "tools/lorntool/RecordFields.h"

namespace {

typedef DecodeTrace::Item Item;

// Formats up to three long long values into a 256-byte buffer, so longer text is cut off by
// snprintf; formats that use fewer conversions leave the zero defaults unread.
std::string Message(const char* format, long long a, long long b = 0, long long c = 0) {
    char text[256];
    snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

void SetProblem(ScanProblem& problem, int record, long long offset, const std::string& field,
                const std::string& reason) {
    problem.record = record;
    // ScanProblem.offset is unsigned, so a negative offset is stored as 0.
    problem.offset = offset > 0 ? static_cast<size_t>(offset) : 0;
    problem.field = field;
    problem.reason = reason;
}

// The signed length at offset, for messages; 0 when it is not all there.
long long LengthAt(const unsigned char* bytes, size_t size, long long offset) {
    // The bound is checked in unsigned long long so offset + 4 cannot wrap; the value is read as
    // signed, so 0xFFFFFFFF is reported as -1 rather than as a huge length.
    if (offset < 0 || static_cast<unsigned long long>(offset) + 4 > size)
        return 0;
    return static_cast<int32_t>(ReadBigEndian32(bytes + offset));
}

// The action the factory makes for the record at offset; null for types
// the launcher steps over.
std::unique_ptr<CDeployAction> ActionAt(const unsigned char* bytes, size_t size,
                                        long long offset) {
    if (offset < 0 || static_cast<unsigned long long>(offset) >= size)
        return nullptr;
    // The factory sees only the bytes from offset to the end of the image.
    return CreateActionForRecord(bytes + offset, static_cast<int>(size - offset));
}

// Decodes into a scratch object just for its type id; when offset lies outside the image, the
// probe's initial typeId comes back unchanged.
int TypeAt(const unsigned char* bytes, size_t size, long long offset) {
    CDeployAction probe;
    if (offset >= 0 && static_cast<unsigned long long>(offset) < size)
        DecodeObject(probe, bytes + offset, static_cast<int>(size - offset));
    return probe.typeId;
}

// The trace item of a record's length: the first item of its element.
const Item* RecordItem(const DecodeTrace& trace, int element) {
    // Returns null when the element has no object item, for instance element -1.
    for (const Item& item : trace.items) {
        if (item.element == element && item.type == TRACE_OBJECT)
            return &item;
    }
    return nullptr;
}

const char* SectionName(int section) {
    return section == 0 ? "base section" : "body section";
}

// A failing field, said in the words of its kind.
void ExplainField(const Item& fault, const unsigned char* bytes, size_t size, long long recordAt,
                  ScanProblem& problem) {
    std::string name;
    // Stays FIELD_U32 for the type id and for field indexes outside the record's field list, so a
    // cut-off there is worded as a number.
    FieldKind kind = FIELD_U32;
    std::unique_ptr<CDeployAction> action = ActionAt(bytes, size, recordAt);
    std::vector<FieldSlot> fields;
    if (action)
        fields = RecordFields(*action);
    if (fault.section == 0) {
        name = "typeId";
    } else if (fault.section == 1 && fault.field >= 0 &&
               static_cast<size_t>(fault.field) < fields.size()) {
        name = fields[fault.field].name;
        kind = fields[fault.field].kind;
    }
    // The field's own 4-byte length prefix sits at fault.offset.
    const long long declared = LengthAt(bytes, size, fault.offset);
    std::string reason;
    switch (fault.fault) {
    case DECODE_FAULT_CUT:
        if (fault.section == 0)
            reason = "the type id is cut off";
        else if (kind == FIELD_U32)
            reason = Message("the number is cut off (%lld bytes left)", fault.left);
        else
            reason = Message("the length is cut off (%lld bytes left)", fault.left);
        break;
    case DECODE_FAULT_NEGATIVE:
        reason = Message("the length %lld is negative", declared);
        break;
    case DECODE_FAULT_PAST_END:
        if (fault.left < 0)
            reason = "the field starts past the end of the record";
        else
            reason = Message("the length %lld runs past the end of the record (%lld bytes left)",
                             declared, fault.left);
        break;
    case DECODE_FAULT_TEXT_KIND:
        SetProblem(problem, fault.element, fault.offset + 4, name,
                   Message("text kind %lld is neither 3 (ANSI) nor 4 (UTF-16)",
                           bytes[fault.offset + 4]));
        return;
    case DECODE_FAULT_NO_MEMORY:
        // The declared length counts its own four bytes, so a declared 20 is reported as 16 bytes
        // that could not be allocated.
        reason = Message("%lld bytes cannot be allocated", declared - 4);
        break;
    default:
        reason = "the lengths overflow";
        break;
    }
    SetProblem(problem, fault.element, fault.offset, name, reason);
}

// Where and why the launcher's decoder stopped, from the item it failed on.
void Explain(const DecodeTrace& trace, const unsigned char* bytes, size_t size,
             ScanProblem& problem) {
    const Item* fault = trace.Fault();
    // With no faulting item the rejection is pinned on the last element in the trace and its
    // record's offset; an empty trace gives record -1, which DescribeProblem prints as the header.
    if (!fault) {
        const int record = trace.items.empty() ? -1 : trace.items.back().element;
        const Item* at = RecordItem(trace, record);
        SetProblem(problem, record, at ? at->offset : 0, "", "the decoder rejects the script");
        return;
    }
    const int record = fault->element;
    const Item* recordItem = RecordItem(trace, record);
    // Falls back to the fault's own offset when the element has no object item.
    const long long recordAt = recordItem ? recordItem->offset : fault->offset;
    const long long declared = LengthAt(bytes, size, fault->offset);
    switch (fault->type) {
    case TRACE_HEADER:
        // At offset 0 is the total length; any other header item is worded as the record count. A
        // 5-byte file cut at offset 0 gives "the file has 5 bytes", since left is what remains
        // from there.
        if (fault->fault == DECODE_FAULT_OVERFLOW)
            SetProblem(problem, -1, 0, "", "the file is larger than 2 GB");
        else if (fault->offset == 0 && fault->fault == DECODE_FAULT_CUT)
            SetProblem(problem, -1, 0, "",
                       Message("the file has %lld bytes; a script has at least 8", fault->left));
        else if (fault->offset == 0)
            SetProblem(problem, -1, 0, "", Message("the total length %lld is negative", declared));
        else if (fault->fault == DECODE_FAULT_CUT)
            SetProblem(problem, -1, fault->offset, "",
                       Message("the record count is cut off (%lld bytes left)", fault->left));
        else
            SetProblem(problem, -1, fault->offset, "",
                       Message("the record count %lld is negative", declared));
        return;
    case TRACE_OBJECT:
        if (fault->fault == DECODE_FAULT_CUT)
            SetProblem(problem, record, fault->offset, "",
                       Message("the record length is cut off (%lld bytes left)", fault->left));
        else if (fault->fault == DECODE_FAULT_BELOW_4)
            SetProblem(problem, record, fault->offset, "",
                       Message("the record length %lld is below 4", declared));
        else if (fault->fault == DECODE_FAULT_PAST_END && fault->left < 0)
            SetProblem(problem, record, fault->offset, "",
                       Message("the record would start %lld bytes past the end of the file; "
                               "the count says %lld records",
                               -fault->left, LengthAt(bytes, size, 4)));
        else if (fault->fault == DECODE_FAULT_PAST_END)
            SetProblem(problem, record, fault->offset, "",
                       Message("the record of type %lld, which the launcher steps over, "
                               "declares %lld bytes but only %lld are left",
                               TypeAt(bytes, size, fault->offset), declared, fault->left));
        else
            SetProblem(problem, record, fault->offset, "", "the record lengths overflow");
        return;
    case TRACE_SECTION: {
        const std::string name = SectionName(fault->section);
        // The section's position inside the record object, counted after the record's 4-byte
        // length; with the record at 8 and the section at 20, start is 8, and start + left gives
        // the object's size in bytes.
        const long long start = fault->offset - (recordAt + 4);
        if (fault->fault == DECODE_FAULT_CUT)
            SetProblem(problem, record, fault->offset, "",
                       Message(("the " + name + " length is cut off (%lld bytes left)").c_str(),
                               fault->left));
        else if (fault->fault == DECODE_FAULT_NEGATIVE)
            SetProblem(problem, record, fault->offset, "",
                       Message(("the " + name + " length %lld is negative").c_str(), declared));
        else if (fault->fault == DECODE_FAULT_PAST_END)
            SetProblem(problem, record, fault->offset, "",
                       Message(("the " + name + " would start at byte %lld of a record object of "
                                "%lld bytes").c_str(),
                               start, start + fault->left));
        else
            SetProblem(problem, record, fault->offset, "",
                       Message(("the " + name + " length %lld overflows").c_str(), declared));
        return;
    }
    default:
        // Every other item type is a field inside a section.
        ExplainField(*fault, bytes, size, recordAt, problem);
        return;
    }
}

// One record that loaded, from the items of its element: where it lies,
// the layout notes, and whether the encoder gives its bytes back.
void DescribeRecord(const std::vector<const Item*>& items, const unsigned char* bytes,
                    size_t size, RecordScan& out) {
    // The group's first item is the record's object item, as flush keeps items in trace order.
    const Item& record = *items[0];
    out.offset = static_cast<size_t>(record.offset);
    out.length = static_cast<uint32_t>(record.length);
    // Copies only what the file holds: a declared length of 100 with 60 bytes left keeps 60 bytes
    // and notes a run of 40 bytes past the end.
    const long long inFile = record.length < record.left ? record.length : record.left;
    out.bytes.assign(reinterpret_cast<const char*>(bytes + record.offset),
                     static_cast<size_t>(inFile));
    out.typeId = TypeAt(bytes, size, record.offset);
    if (record.length > record.left)
        out.notes.push_back(Message("the record length %lld runs %lld bytes past the end of the file",
                                    record.length, record.length - record.left));

    const Item* base = nullptr;
    const Item* body = nullptr;
    std::vector<const Item*> fields;
    for (const Item* item : items) {
        if (item->type == TRACE_SECTION && item->section == 0)
            base = item;
        else if (item->type == TRACE_SECTION && item->section == 1)
            body = item;
        else if (item->type == TRACE_FIELD && item->section == 1)
            fields.push_back(item);
    }
    if (base && base->length != 5)
        out.notes.push_back(Message("base section length %lld (the encoder writes 5)", base->length));
    // Records with no action (types stepped over) or no body get no field analysis and stay raw.
    if (!out.action || !body)
        return;

    std::vector<FieldSlot> slots = RecordFields(*out.action);
    std::vector<std::string> layout;
    bool allPresent = true;
    // Counts from 4 to cover the body's own length prefix; each present field adds its length, so
    // fieldsEnd is where the known fields end inside the body.
    long long fieldsEnd = 4;
    for (const Item* field : fields) {
        if (field->field < 0 || static_cast<size_t>(field->field) >= slots.size())
            continue;
        const FieldSlot& slot = slots[field->field];
        const std::string name = std::string("field ") + slot.name;
        if (!field->present) {
            allPresent = false;
            layout.push_back(name + " is not in the body; the launcher uses 0 or empty");
            continue;
        }
        fieldsEnd += field->length;
        if (field->textKind == TEXT_KIND_UTF16)
            layout.push_back(name + " is a UTF-16 text; the launcher converts it");
        // Text shorter than 5 bytes and buffers shorter than 4 bytes are flagged as read back
        // empty.
        if ((slot.kind == FIELD_TEXT && field->length < 5) ||
            (slot.kind == FIELD_BUFFER && field->length < 4))
            layout.push_back(name + Message(" has length %lld; the launcher leaves it empty",
                                            field->length));
    }
    out.notes.insert(out.notes.end(), layout.begin(), layout.end());
    // Only a record laid out as the encoder lays it out is tried for a structured round trip.
    if (!base || base->length != 5 || !allPresent || !layout.empty())
        return;

    // Encoder-written fields, perhaps followed by bytes a newer writer added.
    const long long bodyStart = body->offset - record.offset;
    const long long bodyEnd = bodyStart + body->length;
    // body->length counts its prefix too; with a body of 30 and fieldsEnd 22, the last 8 body
    // bytes become extra.
    if (fieldsEnd > body->length || bodyEnd > inFile)
        return;
    out.extra = out.bytes.substr(static_cast<size_t>(bodyStart + fieldsEnd),
                                 static_cast<size_t>(body->length - fieldsEnd));
    out.trailing = out.bytes.substr(static_cast<size_t>(bodyEnd));
    // Clipped records are never structured; when the re-encoding differs by even one byte, extra
    // and trailing are cleared and the record is kept as raw bytes only.
    if (record.length <= record.left &&
        EncodeRecord(*out.action, out.extra, out.trailing) == out.bytes) {
        out.structured = true;
        if (!out.extra.empty())
            out.notes.push_back(Message("%lld bytes in the body behind the known fields", static_cast<long long>(out.extra.size())));
        if (!out.trailing.empty())
            out.notes.push_back(Message("%lld bytes in the record behind the body", static_cast<long long>(out.trailing.size())));
    } else {
        out.extra.clear();
        out.trailing.clear();
    }
}

}  // namespace

uint32_t ReadBigEndian32(const unsigned char* bytes) {
    // Most significant byte first; the caller must supply four readable bytes.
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
    // Summed in long long so large extra or trailing data cannot wrap; above INT_MAX the empty
    // result signals failure.
    const long long size = static_cast<long long>(ObjectSize(action)) +
                           static_cast<long long>(extra.size()) + trailing.size();
    if (size > INT_MAX)
        return std::string();
    std::string bytes(static_cast<size_t>(ObjectSize(action)), '\0');
    unsigned char* data = reinterpret_cast<unsigned char*>(&bytes[0]);
    // The encoder must fill exactly ObjectSize bytes, or the record is rejected.
    if (EncodeObject(action, data, static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        return std::string();
    if (extra.empty() && trailing.empty())
        return bytes;
    // Body section length sits behind the record length and the base section.
    const size_t bodyAt = 4 + ReadBigEndian32(data + 4);
    std::string out;
    // The record length becomes the full size including extra and trailing.
    WriteBigEndian32(static_cast<uint32_t>(size), out);
    out.append(bytes, 4, bodyAt - 4);
    // The body grows by the extra bytes appended right after its encoded fields.
    WriteBigEndian32(ReadBigEndian32(data + bodyAt) + static_cast<uint32_t>(extra.size()), out);
    out.append(bytes, bodyAt + 4, std::string::npos);
    out += extra;
    // Trailing follows the body, outside it, inside the record length written above.
    out += trailing;
    return out;
}

std::string DescribeProblem(const ScanProblem& problem) {
    char where[96];
    // Records are numbered from 0; -1 is worded as the header.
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
    // Resets every result so nothing from an earlier scan carries over.
    scan = ScriptScan();
    CActionFactory factory;
    CSerialList list;
    list.SetFactory(&factory);
    DecodeTrace trace(bytes);
    scan.loads = DecodeScript(list, bytes, size, &trace);
    if (!scan.loads) {
        Explain(trace, bytes, size, scan.problem);
        return;
    }
    // A successful load has passed the header checks, so the first four bytes are present.
    scan.declaredLength = ReadBigEndian32(bytes);

    // The list holds an object for each record the factory makes one for.
    CSerialList::Objects objects = list.TakeObjects();
    size_t nextObject = 0;
    // Starts past the 8-byte header, so a script with no records keeps everything after byte 8 as
    // trailing.
    long long end = 8;
    std::vector<const Item*> items;
    auto flush = [&]() {
        if (items.empty())
            return;
        RecordScan record;
        // ActionAt builds a throwaway action only to learn whether this record took one of the
        // list's objects.
        if (ActionAt(bytes, size, items[0]->offset) && nextObject < objects.size())
            record.action.reset(static_cast<CDeployAction*>(objects[nextObject++].release()));
        DescribeRecord(items, bytes, size, record);
        // The declared end, which can lie beyond the file when a length runs past it; then no
        // trailing bytes are kept.
        end = items[0]->offset + items[0]->length;
        scan.records.push_back(std::move(record));
        items.clear();
    };
    for (const Item& item : trace.items) {
        // Items with a negative element belong to the header.
        if (item.element < 0)
            continue;
        // A change of element closes the previous record's group.
        if (!items.empty() && items[0]->element != item.element)
            flush();
        items.push_back(&item);
    }
    flush();
    if (end < static_cast<long long>(size))
        scan.trailing.assign(reinterpret_cast<const char*>(bytes + end),
                             static_cast<size_t>(static_cast<long long>(size) - end));
}
