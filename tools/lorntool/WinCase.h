// File names as Windows compares them: without regard to case, one UTF-16
// unit at a time by its simple upper-case mapping, never a byte of a
// multibyte character on its own (a GBK trail byte 0x41 is no 'A').
#pragma once

#include <string>

// A key that two names share exactly when Windows takes them for one:
// UTF-8 in, UTF-8 out; bytes that are no UTF-8 are kept as they are.
std::string FoldUtf8Name(const std::string& utf8);

// The same for a GBK name; bytes that are no GBK text are kept as they are,
// a character's two bytes always together.
std::string FoldGbkName(const std::string& gbk);

// The simple upper-case mapping of one UTF-16 unit.
unsigned UpperUnit(unsigned unit);
