// GBK text in lorntool's messages. The conversions themselves are
// base/Gbk.h's, shared with the launcher.
#pragma once

#include <cstdint>
#include <string>

// "U+20AC '€'" for messages; the character itself only when printable.
std::string DescribeCodePoint(uint32_t codePoint);

// GBK bytes as UTF-8 for messages; bytes that are no GBK text as \xNN.
std::string ShowText(const std::string& gbk);
