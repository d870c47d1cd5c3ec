// What a program file imports by name, read from the file itself: nothing of
// it is loaded or run. Any bytes may be handed in; every offset and length
// is checked against the file.
#pragma once

#include <string>

#include "base/ByteString.h"

// Appends the names of the functions that the program at path imports by
// name (not those it imports by ordinal or loads later), module by module in
// file order. False when the file cannot be read or is no PE image whose
// import table lies inside the file; names may hold part of a table then.
bool ReadProgramImports(const std::string& path, StringList& names);

// The same from the file's bytes.
bool ProgramImportsOf(const unsigned char* bytes, size_t size, StringList& names);
