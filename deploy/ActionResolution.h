// What one deployment action would do, resolved in one place: the paths,
// key, command or service it acts on once its texts are decoded (UTF-8)
// and macros and the work directory are filled in, and the labelled facts a
// plan or a launch log shows for it. Install resolves and then applies;
// lorntool's plan only resolves; the launch log resolves, applies and
// writes both. Applying calls the effects of the action files; they never
// call back here.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/ByteString.h"
#include "deploy/ApplyStatus.h"

class CDeployAction;

// One labelled fact, "label: text": UTF-8, with ASCII words of the plan
// such as " (exists)".
struct Fact {
    Fact(const char* l, std::string t) : label(l), text(std::move(t)) {}
    const char* label;  // a literal
    std::string text;
};
typedef std::vector<Fact> FactList;

// Appends a fact; tail, when given, is appended to its text.
void AddFact(FactList& facts, const char* label, const std::string& text,
             const char* tail = nullptr);

struct ActionResolution {
    bool acts = false;       // applying calls the system
    bool unresolved = false; // a folder macro the machine cannot supply (or not yet, for a plan)
    bool notYet = false;     // for a reading: its shell folder is not there yet, applying makes it
    std::string target;      // the path, key path, library, program or service acted on
    std::string source;      // a file's package copy; the parameters of a command; a
                             // value's name; a service's program
    std::string data;        // a string value's expanded text; a service's dependencies
    std::string nothing;     // a command that runs nothing: why, as a plan says it
    FactList facts;
    // For a decision: why applying would change the system (a key, value,
    // file, directory or service not as the record says); null when it
    // would change nothing or could not succeed anyway. Registrations are
    // never judged here: nothing outside a library tells whether it was
    // registered.
    const char* change = nullptr;
};

// What the actions before the current one will have made, for a plan or a
// decision made before any of them ran.
struct EarlierEffects {
    StringList keys;  // "root|lower-case path", every level
    StringList dirs;  // lower-case paths without trailing backslash
    StringList services;
};

// One entry point per use, each over the same filling in of paths and
// texts. workDir is the game folder without a trailing backslash.
//
// To apply: as Install expands (a missing shell folder is created).
void ResolveToApply(const CDeployAction& action, const std::string& workDir,
                    ActionResolution& out);
// To apply with the launch log on: the same, and the facts, read before
// anything is applied.
void ResolveToApplyAndLog(const CDeployAction& action, const std::string& workDir,
                          ActionResolution& out);
// What the record acts on, reading only (nothing is created).
void ResolveTargets(const CDeployAction& action, const std::string& workDir,
                    ActionResolution& out);
// A plan's facts, reading only. With earlier, what the record would make is
// added to it and the earlier records' effects count as made.
void ResolveForPlan(const CDeployAction& action, const std::string& workDir,
                    EarlierEffects* earlier, ActionResolution& out);
// Whether applying would change the system (out.change), reading only;
// earlier as for a plan.
void ResolveForDecision(const CDeployAction& action, const std::string& workDir,
                        EarlierEffects* earlier, ActionResolution& out);

// True for a record whose effect belongs to the account that applies it: a
// key or value below HKEY_CURRENT_USER, or a file, shortcut or directory
// below a folder of the user's own (%Desktop%, %StartMenu%, %Document%,
// %AppData%, %LocalAppData%). An elevated process may run as another
// account than the player's (an administrator's password typed over a
// standard user's session): these records belong in the player's process.
bool IsPerUserRecord(const CDeployAction& action);

// Carries out a resolution made to apply. error is the Win32
// error (an HRESULT or an exception code for a DLL's registration) of a
// failed call, else 0.
int ApplyAction(const CDeployAction& action, const ActionResolution& resolved, DWORD& error);

// Resolves to apply and applies: what each record's Install
// does. An ApplyStatus.
int InstallAction(const CDeployAction& action, const std::string& workDir);

// The registry's names for log and plan lines: "HKEY_CURRENT_USER",
// "REG_SZ"; a number in hex or decimal when the value has no name.
std::string RootKeyToString(unsigned int rootKey);
std::string RegTypeToString(unsigned int type);
