/*
 * Decodes and encodes the list of records that makes up a deployment script. DecodeScript checks
 * the file's four-byte total, then CSerialList::Decode reads the count and each record in turn: it
 * asks the factory for an object, or makes a CDeployAction when there is no factory. Records that
 * get no object are measured by SkipRecord and dropped. Encoding writes the count and then each
 * object, and GetEncodedSize gives the byte total. A DecodeTrace, when given, gets an entry for
 * each header item and each failure.
 */
#include "deploy/SerialList.h"

#include <climits>

#include "deploy/DeployAction.h"

// The base factory makes no object, so a list given this factory keeps no records and steps over
// every one.
std::unique_ptr<CSerializable> CSerialFactory::CreateObject(const unsigned char*, int) {
    return nullptr;
}

namespace {

// A record nobody makes an object for is stepped over, once its length and
// base section are sound and the length lies within the bytes available.
int SkipRecord(const unsigned char* record, int available, DecodeTrace* trace) {
    // A throwaway action is decoded only to learn the record's length and to check its base
    // section; its contents are dropped.
    CDeployAction skipped;
    const int length = DecodeObject(skipped, record, available, trace);
    if (length < 0)
        return -1;
    if (length > available) {
        if (trace)
            trace->Add(TRACE_OBJECT, trace->OffsetOf(record), available, 0, DECODE_FAULT_PAST_END);
        return -1;
    }
    return length;
}

// Records a header fault with zero bytes read and returns -1, so callers can return its result
// directly.
int FailHeader(DecodeTrace* trace, const unsigned char* at, long long left, int fault) {
    if (trace)
        trace->Add(TRACE_HEADER, trace->OffsetOf(at), left, 0, fault);
    return -1;
}

}  // namespace

int CSerialList::Decode(const unsigned char* source, int available, DecodeTrace* trace) {
    Clear();
    uint32_t rawCount = 0;
    if (DecodeU32(&rawCount, source, available) < 0)
        return FailHeader(trace, source, available, DECODE_FAULT_CUT);
    // The count is taken as signed, so a raw value of 0x80000000 or above becomes negative and is
    // refused.
    const int count = static_cast<int32_t>(rawCount);
    if (count < 0)
        return FailHeader(trace, source, available, DECODE_FAULT_NEGATIVE);
    if (trace)
        trace->Add(TRACE_HEADER, trace->OffsetOf(source), available, 4, 0);
    // The caller's element index is kept so it can be put back after the last record; each record
    // is traced under its own index.
    const int outerElement = trace ? trace->element : -1;
    int consumed = 4;
    for (int i = 0; i < count; ++i) {
        if (trace)
            trace->element = i;
        // A trusted record length may point past the end; nothing is there.
        if (consumed > available) {
            if (trace)
                trace->Add(TRACE_OBJECT, trace->OffsetOf(source) + consumed,
                           static_cast<long long>(available) - consumed, 0,
                           DECODE_FAULT_PAST_END);
            Clear();
            return -1;
        }
        const unsigned char* record = source + consumed;
        const int left = available - consumed;
        std::unique_ptr<CSerializable> object;
        if (factory_)
            object = factory_->CreateObject(record, left);
        else
            object.reset(new CDeployAction());
        const int used = object ? DecodeObject(*object, record, left, trace)
                                : SkipRecord(record, left, trace);
        // A negative sum means failure. The overflow fault is traced only when the record itself
        // decoded (used >= 0).
        consumed = AddLengths(consumed, used);
        if (consumed < 0) {
            if (trace && used >= 0)
                trace->Add(TRACE_OBJECT, trace->OffsetOf(record), left, 0, DECODE_FAULT_OVERFLOW);
            Clear();
            return -1;
        }
        if (object)
            objects_.push_back(std::move(object));
    }
    if (trace)
        trace->element = outerElement;
    return consumed;
}

int CSerialList::Encode(unsigned char* destination, int available) const {
    const uint32_t count = static_cast<uint32_t>(objects_.size());
    int written = EncodeU32(&count, destination, available);
    if (written <= 0)
        return -1;
    for (const auto& object : objects_) {
        int used = EncodeObject(*object, destination + written, available - written);
        // An object that writes nothing or fails stops the encoding with -1, and the bytes already
        // written stay in destination.
        if (used < 1)
            return -1;
        written += used;
    }
    return written;
}

int CSerialList::GetEncodedSize() const {
    int size = 4;
    for (const auto& object : objects_)
        size += ObjectSize(*object);
    return size;
}

bool DecodeScript(CSerialList& list, const unsigned char* bytes, size_t size,
                  DecodeTrace* trace) {
    list.Clear();
    const long long left = static_cast<long long>(size);
    int fault = 0;
    uint32_t total = 0;
    // A size above INT_MAX cannot be passed on as the int lengths the decoders take.
    if (size > static_cast<size_t>(INT_MAX))
        fault = DECODE_FAULT_OVERFLOW;
    else if (DecodeU32(&total, bytes, static_cast<int>(size)) < 0)
        fault = DECODE_FAULT_CUT;
    else if (static_cast<int32_t>(total) < 0)
        fault = DECODE_FAULT_NEGATIVE;
    if (fault) {
        FailHeader(trace, bytes, left, fault);
        return false;
    }
    // The total length at offset 0 is not held against the file size; the
    // records are read from the bytes that are there.
    if (trace)
        trace->Add(TRACE_HEADER, trace->OffsetOf(bytes), left, 4, 0);
    // The records are read from just after the four-byte total.
    return list.Decode(bytes + 4, static_cast<int>(size) - 4, trace) >= 0;
}

std::string EncodeScript(const CSerialList& list) {
    const int size = ObjectSize(list);
    if (size < 4)
        return std::string();
    std::string image(static_cast<size_t>(size), '\0');
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&image[0]);
    // Any byte count other than exactly size counts as failure, so a size that disagrees with the
    // encoder gives an empty image.
    if (EncodeObject(list, bytes, size) != size)
        return std::string();
    return image;
}
