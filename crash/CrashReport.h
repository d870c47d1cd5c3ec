// Readable crash report lines for the exception handler: the name of an
// exception code, the module, section and offset of a code address, and the
// registers with a frame-pointer call stack. 32-bit x86 only: the context
// layout and the frame chain are those of 32-bit x86 code.
#pragma once

#include <windows.h>

#include <cstddef>

// The name of an exception code. Codes outside the built-in table are looked
// up in NTDLL's message table; that text lives in one shared buffer, valid
// until the next lookup, so only one thread may call this at a time. Empty
// when the system has no text for the code.
const char* GetExceptionName(DWORD code);

// Tells a code address as module file name, 1-based section number and
// offset from the section's start. True when module and section were found.
// The name is written as soon as the module is found; section and offset
// only for a true result.
bool GetLogicalAddress(const void* address, char* moduleName, DWORD nameSize, DWORD& section,
                       DWORD& offset);

// Logs the registers of the context and walks its EBP frame chain, each line
// at LOG_EXCEPTION. The walk ends at the first frame that is misaligned, not
// above the one before or not writable.
void DumpCallStack(const CONTEXT* context);
