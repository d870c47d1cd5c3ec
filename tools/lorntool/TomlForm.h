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

// How a top-level table of the text form is written: "[[record]]" for the
// arrays of tables (record, component, content), "[game]" for the others.
std::string TableForm(const std::string& name);
// "did you mean [[record]]?" when name is close to one of known (top-level
// names); empty when none is.
std::string DidYouMean(const std::string& name, const std::vector<std::string>& known);

// A TOML string holding utf8: a literal string where one can hold it.
std::string QuoteToml(const std::string& utf8);

// Parses text as toml::parse does, first refusing what toml++ must not be
// given (bytes that are no UTF-8, characters other than ASCII outside
// quotes). On failure error is "sourceName:line:column: reason", with a
// hint where a newcomer needs one.
bool ParseToml(const std::string& text, const std::string& sourceName, toml::table& root,
               std::string& error);
