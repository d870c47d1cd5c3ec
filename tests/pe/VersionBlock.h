// The version block of a PE image's resources, read as a tree of nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One node of a version block:
//   u16  length of the node and its children
//   u16  length of the value, in characters for text, else in bytes
//   u16  type: 1 text, 0 binary
//   the key, UTF-16 with its NUL; padding to 4 bytes; the value; padding
//   to 4 bytes; the children
struct VersionNode {
    uint16_t length = 0;
    uint16_t type = 0;
    std::u16string key;
    std::vector<uint8_t> value;
    std::vector<VersionNode> children;
};

// Reads the node at data, which starts on a 4-byte boundary of the block;
// false when a length in it leaves the size bytes there are.
bool ReadVersionNode(const uint8_t* data, size_t size, VersionNode* node);

// The child named key, or null.
const VersionNode* Child(const VersionNode& node, const std::u16string& key);

// A text value without the NULs that end it.
std::u16string TextOf(const VersionNode& node);

// Text in charset (an iconv name: "GBK", "UTF-8") as the UTF-16 that
// resources hold; empty when it does not convert.
std::u16string ToUtf16(const std::string& text, const char* charset);
