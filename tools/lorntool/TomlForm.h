// The text form's compiler on a parsed TOML table, for files that hold a
// script beside other parts (the project file). Only the tool's own sources
// include this: it brings in toml++.
#pragma once

#include <string>
#include <vector>

#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

// Compiles the [[record]] tables and [script] of root. Top-level keys named
// in otherKeys and record keys named in recordKeys are left to the caller;
// every other key is refused as CompileScript refuses it.
bool CompileScriptTable(const toml::table& root, const std::string& sourceName,
                        const std::vector<std::string>& otherKeys,
                        const std::vector<std::string>& recordKeys, std::string& image,
                        std::string& error);

// A TOML string holding utf8: a literal string where one can hold it.
std::string QuoteToml(const std::string& utf8);
