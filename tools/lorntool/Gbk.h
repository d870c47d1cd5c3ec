// Conversion between the UTF-8 of the text form and the GBK (code page 936)
// bytes a deployment script holds. Windows converts through the system's
// code page 936, Linux through iconv; both reject rather than substitute.
#pragma once

#include <cstdint>
#include <string>

// False when the bytes are not GBK text (a lone lead byte, a byte without a
// character). utf8 is only written on success.
bool GbkToUtf8(const std::string& gbk, std::string& utf8);

// False when utf8 holds a character GBK cannot hold; badCodePoint then names
// it. utf8 must be valid UTF-8 (the TOML parser guarantees that).
bool Utf8ToGbk(const std::string& utf8, std::string& gbk, uint32_t* badCodePoint);

// "U+20AC '€'" for messages; the character itself only when printable.
std::string DescribeCodePoint(uint32_t codePoint);

// GBK bytes as UTF-8 for messages; bytes that are no GBK text as \xNN.
std::string ShowText(const std::string& gbk);
