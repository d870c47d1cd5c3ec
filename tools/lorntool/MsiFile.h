// The platform a Windows Installer package is built for: its Template
// summary property ("x64;1033", "Intel;1033"), read from the package's
// compound file without the system's installer.
#pragma once

#include <string>

// The Template property of the package at path (a path of this system);
// false when the file cannot be read, is no compound file or has none.
bool MsiTemplate(const std::string& path, std::string& text);

// The same from the package's bytes, for tests and fuzzing.
bool MsiTemplateOf(const std::string& bytes, std::string& text);

// Whether a 32-bit installer (as on a 32-bit Windows) can install a
// package of that Template: its platform is Intel, or none is given.
bool MsiFor32Bit(const std::string& text);
