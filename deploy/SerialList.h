// An owning, ordered list of serialisable objects, and the factory that
// makes an empty object for each encoded record.
//
// The list's own encoding (Codec.h forms):
//   count    signed 32-bit object count
//   objects  count nested objects, one after another
// A deployment script file is that encoding wrapped as one nested object:
//   offset 0  total length of the content (8 + the record lengths)
//   offset 4  count
//   offset 8  the records, in the order in which they run
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "deploy/Codec.h"

class CSerialFactory {
public:
    // A new, not yet decoded object for the record at record, or null when
    // this factory makes none for it. The list decodes it afterwards.
    virtual std::unique_ptr<CSerializable> CreateObject(const unsigned char* record,
                                                        int available);

protected:
    ~CSerialFactory() = default;
};

class CSerialList : public CSerializable {
public:
    typedef std::vector<std::unique_ptr<CSerializable>> Objects;

    CSerialList() {}
    CSerialList(const CSerialList&) = delete;
    CSerialList& operator=(const CSerialList&) = delete;

    // Replaces the contents. A record the factory makes no object for is
    // stepped over by its declared length, which must lie within the bytes
    // available; its base section must still be sound. Any failure leaves
    // the list empty.
    int Decode(const unsigned char* source, int available, DecodeTrace* trace) override;
    int Encode(unsigned char* destination, int available) const override;
    int GetEncodedSize() const override;

    void Clear() { objects_.clear(); }
    void Append(std::unique_ptr<CSerializable> object) { objects_.push_back(std::move(object)); }
    // Head first.
    const Objects& GetObjects() const { return objects_; }
    // Hands the objects over, head first, and leaves the list empty.
    Objects TakeObjects() {
        Objects taken;
        taken.swap(objects_);
        return taken;
    }
    size_t Count() const { return objects_.size(); }

    // Not owned; null makes every record a plain CDeployAction.
    void SetFactory(CSerialFactory* factory) { factory_ = factory; }
    CSerialFactory* GetFactory() const { return factory_; }

private:
    Objects objects_;
    CSerialFactory* factory_ = nullptr;
};

// Decodes a whole script file image into list. False (and the list empty)
// when the image is malformed. This is the launcher's verdict on a script;
// a trace (its start at bytes) records what was read and where it failed,
// with the record index as the element and the header items at offsets 0
// and 4.
bool DecodeScript(CSerialList& list, const unsigned char* bytes, size_t size,
                  DecodeTrace* trace = nullptr);
// The script file image of list; empty when it cannot be encoded.
std::string EncodeScript(const CSerialList& list);
