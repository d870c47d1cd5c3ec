/*
 * Reads a version resource as a tree: ReadVersionNode reads one node's header, key and value
 * through a LeCursor, then recurses into the children that fill the rest of its length. Child and
 * TextOf look up and decode the nodes it built. ToUtf16 turns byte strings into UTF-16 through
 * iconv, so tests can compare them with the text read from a block.
 */
#include "VersionBlock.h"

#include <iconv.h>

#include <algorithm>

#include "PeImage.h"

namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

}  // namespace

bool ReadVersionNode(const uint8_t* data, size_t size, VersionNode* node) {
    LeCursor r(data, size);
    node->length = r.U16();
    const uint16_t valueLength = r.U16();
    node->type = r.U16();
    // The length must cover at least the 6-byte header and fit within size. A header cut short
    // leaves r not Ok.
    if (!r.Ok() || node->length < 6 || node->length > size)
        return false;
    // The cursor is rebuilt, bounded by this node's length, so the key can't be read into a
    // sibling.
    r = LeCursor(data, node->length);
    r.Skip(6);
    node->key = r.Utf16z();
    if (!r.Ok())
        return false;
    // The value starts at the key's end rounded up to 4; a key ending at 38 puts it at 40. The cap
    // keeps valueAt within the node when the key fills it.
    const size_t valueAt = std::min(Align4(r.Position()), size_t{node->length});
    // Text lengths count UTF-16 units, so a valueLength of 5 means 10 bytes.
    const size_t valueSize = node->type == 1 ? valueLength * size_t{2} : valueLength;
    if (valueSize > node->length - valueAt)
        return false;
    node->value.assign(data + valueAt, data + valueAt + valueSize);
    // Each child starts 4-aligned after the value or the previous child, found from that child's
    // own length.
    for (size_t at = Align4(valueAt + valueSize); at < node->length;) {
        VersionNode child;
        if (!ReadVersionNode(data + at, node->length - at, &child))
            return false;
        at = Align4(at + child.length);
        node->children.push_back(std::move(child));
    }
    return true;
}

const VersionNode* Child(const VersionNode& node, const std::u16string& key) {
    for (const VersionNode& child : node.children) {
        if (child.key == key)
            return &child;
    }
    return nullptr;
}

std::u16string TextOf(const VersionNode& node) {
    LeCursor r(node.value.data(), node.value.size());
    std::u16string text;
    // An odd last byte is left out.
    for (size_t i = 0; i < node.value.size() / 2; ++i)
        text.push_back(r.U16());
    // Only trailing NULs are dropped; inner ones stay.
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

std::u16string ToUtf16(const std::string& text, const char* charset) {
    iconv_t cd = iconv_open("UTF-16LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return u"";
    std::string in = text;
    // Sized for up to 4 output bytes per input byte, plus room to spare.
    std::string out(in.size() * 4 + 4, '\0');
    char* inAt = &in[0];
    size_t inLeft = in.size();
    char* outAt = &out[0];
    size_t outLeft = out.size();
    const size_t converted = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
    iconv_close(cd);
    // A failed or partial conversion gives empty, the same as an unknown charset.
    if (converted == static_cast<size_t>(-1) || inLeft != 0)
        return u"";
    std::u16string units;
    // Joins each pair of bytes little-endian into one UTF-16 unit.
    for (const char* p = out.data(); p + 1 < outAt; p += 2) {
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(p[0]) |
                                              (static_cast<uint8_t>(p[1]) << 8)));
    }
    return units;
}
