// The program's UTF-8 texts at the edge of Windows: the wide form every W
// function takes, and the GBK (code page 936) bytes of the files that store
// texts that way, whatever the system's own code page is.
#pragma once

#include <windows.h>

#include <string>

#include "base/Unicode.h"

// The code page the settings files, the scripts' kind-3 texts, the log files
// and the crash reports are written in.
const UINT GBK_CODE_PAGE = 936;

// UTF-8 to the wide form of W functions, and back.
std::wstring Wide(const std::string& text);
std::string Utf8(const wchar_t* text, size_t count);
std::string Utf8(const std::wstring& text);
// A NUL-terminated wide text; null gives an empty text.
std::string Utf8(const wchar_t* text);

// GBK bytes as the system decodes code page 936 (bytes that are no GBK
// character become what its decoder makes of them, U+FFFD or '?').
std::string Utf8FromGbk(const std::string& gbk);
// UTF-8 as GBK bytes; a character GBK lacks becomes '?'.
std::string GbkFromUtf8(const std::string& text);
// True when GBK holds every character of text.
bool FitsGbk(const std::string& text);
