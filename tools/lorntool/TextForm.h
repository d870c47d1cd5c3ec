// The text form of a deployment script: TOML, one [[record]] table per
// record in file order, every field by its name. Dumping an image that
// loads and compiling the dump gives the same bytes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest text file read (a project or a script's text form): far more
// than any script the launcher can load takes.
const uint64_t TOML_TEXT_MAX = 256u << 20;

// Compiles text (UTF-8 TOML) into a script image. On failure error names
// the place (sourceName:line:column), the record, the field and the reason.
// An image that would not load in the launcher is refused.
bool CompileScript(const std::string& text, const std::string& sourceName, std::string& image,
                   std::string& error);

// Writes the text form of a script image. Fails, with the place and reason
// in error, when the image does not load.
bool DumpScript(const unsigned char* bytes, size_t size, std::string& text, std::string& error);

// How many edits turn a into b, without regard to ASCII case: what makes a
// name the likely meaning of a misspelt one.
size_t EditDistance(const std::string& a, const std::string& b);

// "0a ff 5c" and back; ParseHex takes any white space between the digits
// and fails on an odd count or a character that is no hex digit.
std::string FormatHex(const std::string& bytes);
bool ParseHex(const std::string& hex, std::string& bytes);

// The text form in parts, for embedding: head is the [script] table (empty
// when not needed), records[i] the [[record]] table of record i.
bool DumpScriptParts(const unsigned char* bytes, size_t size, std::string& head,
                     std::vector<std::string>& records, std::string& error);
