#include "VersionBlock.h"

#include <algorithm>

#include "PeImage.h"

namespace {

size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

}  // namespace

bool ReadVersionNode(const uint8_t* data, size_t size, VersionNode* node) {
    LeCursor r(data, size);
    node->length = r.U16();
    const uint16_t valueLength = r.U16();
    node->type = r.U16();
    if (!r.Ok() || node->length < 6 || node->length > size)
        return false;
    r = LeCursor(data, node->length);
    r.Skip(6);
    node->key = r.Utf16z();
    if (!r.Ok())
        return false;
    const size_t valueAt = std::min(Align4(r.Position()), size_t{node->length});
    const size_t valueSize = node->type == 1 ? valueLength * size_t{2} : valueLength;
    if (valueSize > node->length - valueAt)
        return false;
    node->value.assign(data + valueAt, data + valueAt + valueSize);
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
    for (size_t i = 0; i < node.value.size() / 2; ++i)
        text.push_back(r.U16());
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}
