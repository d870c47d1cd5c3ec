// GBK (code page 936) text where a file stores it: the settings files, a
// script's kind-3 texts, the log files and crash reports. Inside, texts are
// UTF-8 (Unicode.h). One layer for the launcher and lorntool: Windows
// converts through its code page 936, Linux through iconv's "CP936"
// (glibc's name for the Windows form of GBK, where 0x80 is the euro).
//
// Two forms. The strict ones refuse what the other side cannot hold, and
// run on both systems: lorntool writes nothing the launcher would read as
// another text. The replacing ones are the launcher's, on Windows: a
// character GBK lacks becomes '?', bytes that are no GBK text become what
// the system's decoder makes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

const unsigned int GBK_CODE_PAGE = 936;

// True when this system has a GBK converter: code page 936 is installed on
// Windows; iconv opens "CP936" on Linux (a system without glibc's gconv
// modules has none). Without it every strict conversion but of ASCII fails.
bool GbkConverterPresent();
// The converter's name as this system knows it, for a message.
const char* GbkConverterName();

// False when the bytes are not GBK text (a lone lead byte, a byte without a
// character). utf8 is only written on success.
bool Utf8FromGbkStrict(const std::string& gbk, std::string& utf8);

// False when utf8 holds a character GBK cannot hold; badCodePoint then names
// the first. utf8 must be valid UTF-8 (the TOML parser guarantees that).
// gbk is only written on success.
bool GbkFromUtf8Strict(const std::string& utf8, std::string& gbk, uint32_t* badCodePoint);

#ifdef _WIN32

// GBK bytes as the system decodes code page 936 (bytes that are no GBK
// character become what its decoder makes of them, U+FFFD or '?').
std::string Utf8FromGbk(const std::string& gbk);
// UTF-8 as GBK bytes; a character GBK lacks becomes '?'.
std::string GbkFromUtf8(const std::string& text);
// True when GBK holds every character of text.
bool FitsGbk(const std::string& text);

// UTF-16 as the system's ANSI functions hand it over under code page 936
// (GetPrivateProfileStringA): a character GBK lacks becomes its best fit,
// or the default character.
std::string GbkFromUtf16BestFit(const wchar_t* units, size_t count);

// The forms of the logger and the crash report, which allocate nothing.
// UTF-16 units as GBK bytes into out ('?' for a character GBK lacks);
// returns the bytes written, 0 when room cannot hold them all (two bytes a
// unit always can).
size_t GbkFromUtf16Into(const wchar_t* units, size_t count, char* out, size_t room);
// GBK bytes as UTF-16 units into out, as Utf8FromGbk decodes them; returns
// the units written, 0 when room cannot hold them all (a unit a byte
// always can).
size_t Utf16FromGbkInto(const char* gbk, size_t length, wchar_t* out, size_t room);

#else

// Test seam: the name iconv opens for GBK ("CP936" unless set). A name
// iconv does not know stands for a system without the converter.
void SetGbkConverterName(const char* name);

#endif
