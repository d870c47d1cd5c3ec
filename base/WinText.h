// The program's UTF-8 texts at the edge of Windows: the wide form every W
// function takes. The GBK bytes of the files that store texts that way are
// Gbk.h's.
#pragma once

#include <windows.h>

#include <string>

#include "base/Unicode.h"

// UTF-8 to the wide form of W functions, and back.
std::wstring Wide(const std::string& text);
std::string Utf8(const wchar_t* text, size_t count);
std::string Utf8(const std::wstring& text);
// A NUL-terminated wide text; null gives an empty text.
std::string Utf8(const wchar_t* text);
