#include "deploy/SerialList.h"

#include <climits>

#include "deploy/DeployAction.h"

std::unique_ptr<CSerializable> CSerialFactory::CreateObject(const unsigned char*, int) {
    return nullptr;
}

namespace {

// A record nobody makes an object for is stepped over, once its length and
// base section are sound and the length lies within the bytes available.
int SkipRecord(const unsigned char* record, int available) {
    CDeployAction skipped;
    const int length = DecodeObject(skipped, record, available);
    return length <= available ? length : -1;
}

}  // namespace

int CSerialList::Decode(const unsigned char* source, int available) {
    Clear();
    uint32_t rawCount = 0;
    if (DecodeU32(&rawCount, source, available) < 0)
        return -1;
    const int count = static_cast<int32_t>(rawCount);
    if (count < 0)
        return -1;
    int consumed = 4;
    for (int i = 0; i < count; ++i) {
        // A trusted record length may point past the end; nothing is there.
        if (consumed > available) {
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
        const int used = object ? DecodeObject(*object, record, left) : SkipRecord(record, left);
        consumed = AddLengths(consumed, used);
        if (consumed < 0) {
            Clear();
            return -1;
        }
        if (object)
            objects_.push_back(std::move(object));
    }
    return consumed;
}

int CSerialList::Encode(unsigned char* destination, int available) const {
    const uint32_t count = static_cast<uint32_t>(objects_.size());
    int written = EncodeU32(&count, destination, available);
    if (written <= 0)
        return -1;
    for (const auto& object : objects_) {
        int used = EncodeObject(*object, destination + written, available - written);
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

bool DecodeScript(CSerialList& list, const unsigned char* bytes, size_t size) {
    list.Clear();
    // The total length at offset 0 is not held against the file size; the
    // records are read from the bytes that are there.
    uint32_t total = 0;
    if (size > static_cast<size_t>(INT_MAX) ||
        DecodeU32(&total, bytes, static_cast<int>(size)) < 0 ||
        static_cast<int32_t>(total) < 0)
        return false;
    return list.Decode(bytes + 4, static_cast<int>(size) - 4) >= 0;
}

std::string EncodeScript(const CSerialList& list) {
    const int size = ObjectSize(list);
    if (size < 4)
        return std::string();
    std::string image(static_cast<size_t>(size), '\0');
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&image[0]);
    if (EncodeObject(list, bytes, size) != size)
        return std::string();
    return image;
}
