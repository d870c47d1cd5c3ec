// Whether a launch has work that needs an administrator, decided before
// anything is changed and without rights: the components are tested as the
// install step tests them (which only reads HKLM and files), and the script
// is resolved as install, plan and the launch log resolve it. There is work
// when an installer would run, when a record would change the system, or
// when the script's registrations have not been applied for this script and
// these libraries (RegistrationRecord.h).
#pragma once

#include <string>

struct WorkDecision {
    // The first reason of each kind, as the launch log gives it; empty when
    // there is none of that kind.
    std::string component;     // "2 (运行库) is missing"
    std::string change;        // "action 3: the file is missing or differs ..."
    std::string registration;  // "action 5: not applied for this script yet"
    // Work that rests on a file that does not match the package: no reason
    // to ask, since it will not be done with rights either.
    std::string refused;       // "action 4: C:\...\x.dll does not match the package (...)"
    // A per-user record that would change something: no reason to ask
    // either, the player's own process applies it.
    std::string userChange;    // "action 6: the value differs"
    // A registration that failed with rights for this script and library:
    // no reason to ask again until one of them changes.
    std::string failedBefore;  // "action 5: failed on 2026-12-17 19:40:02"
    // A file record whose copy failed with rights for this script and
    // package copy: no reason to ask again until one of them changes.
    std::string fileFailedBefore;  // "action 3: failed on 2026-12-17 19:40:02"
    int scriptState = 0;       // the script's ScriptState
    size_t records = 0;        // and its records

    bool Any() const { return !component.empty() || !change.empty() || !registration.empty(); }
};

class PackageSeal;

// Decides for the game folder gameDir (without a trailing backslash), the
// component list read from there; windowsDir in directory form. With a
// seal that verifies, work resting on a file that does not match the
// package is left out, as the elevated process would leave it out.
WorkDecision DecideWork(const std::string& gameDir, const std::string& windowsDir,
                        const PackageSeal& seal);
