/*
 * Checks a deploy script, record by record, against the rules by which the launcher applies it,
 * and appends findings, each with a level, record index, offset and field. CheckScript scans the
 * bytes first; a script that does not load yields one error and nothing more. Each loaded record
 * then goes through CheckEffect, which covers records that do nothing, and CheckMacros, which
 * covers macros left as written. When a package lookup is given, it also goes through CheckCopy
 * and CheckLibraries, which compare it with the package folder. Last comes CheckServiceProgram,
 * which compares it with the other records. FindingText and FormatFinding turn a finding into one
 * line of text.
 */
#include "tools/lorntool/Check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/Unicode.h"
#include "deploy/PathMacros.h"
#include "deploy/RegistryNames.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/PeFile.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"
#include "tools/lorntool/WinCase.h"

namespace {

// Searched in exact case in a regsvr command's program and parameters.
const char kRegsvr[] = "regsvr32";

// A record of -1 marks a finding about the whole file.
void Add(std::vector<Finding>& findings, FindingLevel level, int record, size_t offset,
         const std::string& field, const std::string& message) {
    Finding finding;
    finding.level = level;
    finding.record = record;
    finding.offset = offset;
    finding.field = field;
    finding.message = message;
    findings.push_back(finding);
}

bool IsPredefinedRoot(uint32_t rootKey) {
    // A root key counts as predefined only when the name table has an entry for it.
    return NameOfValue(ROOT_KEY_NAMES, ROOT_KEY_NAME_COUNT, rootKey) != nullptr;
}

// The first %WorkPath% or folder macro of a command text that stands outside
// double quotes, as written; empty when there is none. The folder it becomes
// often holds blanks, and they split the command there.
std::string UnquotedFolderMacro(const std::string& command) {
    bool quoted = false;
    // '"' and '%' lie below every GBK trail byte: a byte scan cannot land
    // inside a double-byte character.
    for (size_t i = 0; i < command.size(); ++i) {
        // Each '"' toggles the state, so an unmatched quote leaves the rest of the text counted as
        // quoted.
        if (command[i] == '"')
            quoted = !quoted;
        if (command[i] != '%' || quoted)
            continue;
        if (command.compare(i, strlen(WORK_PATH_MACRO), WORK_PATH_MACRO) == 0)
            return WORK_PATH_MACRO;
        for (size_t m = 0; m < PATH_MACRO_COUNT; ++m) {
            // Each table text ends with its backslash, so a folder macro matches here only when a
            // backslash follows it. It is reported without the backslash.
            const std::string macro = PATH_MACROS[m].text;
            if (command.compare(i, macro.size(), macro) == 0)
                return macro.substr(0, macro.size() - 1);
        }
    }
    return std::string();
}

// A %Name% in a text as written, at its offset.
struct MacroUse {
    size_t at;
    std::string name;  // with both percent signs
};

// Every %Name% of a text: a letter, then letters, digits, blanks, '_', '(' or
// ')'. '%' lies below every GBK trail byte, so a byte scan is safe.
std::vector<MacroUse> MacrosIn(const std::string& text) {
    std::vector<MacroUse> uses;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        // Each '%' is paired with the next one. Example: in "50% of %Windows%", the '%' at 2 pairs
        // with the one at 7 around " of ", which is no name. Scanning goes on from 3, and the '%'
        // at 7 pairs with the one at 15 to give "%Windows%".
        const size_t end = text.find('%', i + 1);
        if (end == std::string::npos)
            break;
        // A gap of 2 to 40 bytes allows names of 1 to 39 characters.
        bool name = end - i > 1 && end - i <= 40 && isalpha(static_cast<unsigned char>(text[i + 1]));
        for (size_t k = i + 1; name && k < end; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            name = isalnum(c) || c == ' ' || c == '_' || c == '(' || c == ')';
        }
        if (name) {
            uses.push_back({i, text.substr(i, end - i + 1)});
            // Skips the closing '%' so it cannot open another macro.
            i = end;
        }
    }
    return uses;
}

// The folder macro of that name (without its backslash), or null.
const PathMacro* FolderMacro(const std::string& name) {
    for (size_t m = 0; m < PATH_MACRO_COUNT; ++m) {
        const std::string text = PATH_MACROS[m].text;
        if (text.compare(0, text.size() - 1, name) == 0 && name.size() == text.size() - 1)
            return &PATH_MACROS[m];
    }
    return nullptr;
}

// The macro a misspelt name most likely meant; empty when none is close.
std::string ClosestMacro(const std::string& name, bool workPath) {
    std::string best;
    // Starting at 3 accepts only edit distances 0 to 2. Because the comparison is strict, a tie
    // keeps the earlier candidate, and %WorkPath% comes last.
    size_t bestDistance = 3;
    auto consider = [&](const std::string& macro) {
        const size_t d = EditDistance(name, macro);
        if (d < bestDistance) {
            bestDistance = d;
            best = macro;
        }
    };
    for (size_t m = 0; m < PATH_MACRO_COUNT; ++m) {
        const std::string text = PATH_MACROS[m].text;
        consider(text.substr(0, text.size() - 1));
    }
    if (workPath)
        consider(WORK_PATH_MACRO);
    return best;
}

// What of a text's macros the launcher leaves as written: an unknown name,
// a folder macro without the backslash it needs, a second folder macro
// (only the first of the table that occurs is filled in), %WorkPath% where
// it is not filled in. Empty when every macro is filled in.
std::string UnfilledMacro(const std::string& text, bool workPath) {
    const PathMacro* first = nullptr;
    // "First" means the first in table order whose text, backslash included, occurs anywhere in
    // the text, not the first in the text.
    for (size_t m = 0; m < PATH_MACRO_COUNT && !first; ++m) {
        if (text.find(PATH_MACROS[m].text) != std::string::npos)
            first = &PATH_MACROS[m];
    }
    // The loop returns at the first problem, so a text gets at most one warning.
    for (const MacroUse& use : MacrosIn(text)) {
        if (use.name == WORK_PATH_MACRO) {
            if (!workPath)
                return "%WorkPath% is filled in only in registry values and registration records: "
                       "the launcher leaves it as written here";
            continue;
        }
        const PathMacro* macro = FolderMacro(use.name);
        if (!macro) {
            const std::string closest = ClosestMacro(use.name, workPath);
            return "unknown macro " + use.name + ": the launcher leaves it as written" +
                   (closest.empty() ? std::string() : " (" + closest + "?)");
        }
        // When the macro ends the text, the compared part is empty and the macro is reported.
        if (text.compare(use.at + use.name.size(), 1, "\\") != 0)
            return use.name + " is filled in only when a backslash follows it";
        // first cannot be null here: this macro's table text, backslash included, occurs in the
        // text.
        if (macro != first) {
            const std::string shown = first->text;
            return "the launcher fills in one folder macro per text, " +
                   shown.substr(0, shown.size() - 1) + " here: " + use.name +
                   " stays as written";
        }
    }
    // A macro cut short: "%Windows\x" names no folder, only a file of that name.
    const size_t open = text.rfind('%');
    // Only a text whose single '%' is followed by a letter is caught. Example: "%Windows\x" has
    // one '%' at 0, followed by 'W'.
    if (open != std::string::npos && open + 1 < text.size() &&
        isalpha(static_cast<unsigned char>(text[open + 1])) &&
        text.find('%') == open)
        return "'" + ShowText(text) + "' holds a '%' that no '%' closes: the launcher leaves "
                                      "it as written";
    return std::string();
}

// The key a path that begins with a hive's name makes below the root.
std::string HiveInKeyPath(uint32_t rootKey, const std::string& keyPath) {
    // A root key missing from the name table is shown as "the root key".
    const char* root = NameOfValue(ROOT_KEY_NAMES, ROOT_KEY_NAME_COUNT, rootKey);
    return "'" + ShowText(keyPath) + "' starts with a hive name: the launcher creates " +
           (root ? root : "the root key") + "\\" + ShowText(keyPath);
}

// Macros the launcher would leave as written, in each text it expands.
void CheckMacros(const CDeployAction& action, const RecordScan& record, int index,
                 std::vector<Finding>& findings) {
    struct Text {
        const char* field;
        std::string text;
        bool workPath;  // %WorkPath% is filled in too
    };
    std::vector<Text> texts;
    // %WorkPath% counts as filled in only for registry values and the two registration record
    // types.
    switch (action.typeId) {
    case ACTION_FILE:
    case ACTION_DIRECTORY:
        texts.push_back({"path", static_cast<const CTextRecord&>(action).path, false});
        break;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        texts.push_back({"path", static_cast<const CFileExAction&>(action).path, false});
        break;
    case ACTION_REG_VALUE: {
        const auto& r = static_cast<const CRegValueAction&>(action);
        // Raw types are written as bytes; REG_EXPAND_SZ may hold the
        // system's own variables, which Windows fills in when it is read.
        const bool raw = r.valueType == VALUE_REG_BINARY || r.valueType == VALUE_REG_DWORD ||
                         r.valueType == VALUE_REG_DWORD_BIG_ENDIAN ||
                         r.valueType == VALUE_REG_QWORD || r.valueType == VALUE_REG_EXPAND_SZ;
        if (!raw && r.valueData.length) {
            const char* data = reinterpret_cast<const char*>(r.valueData.data);
            // strnlen stops at the first NUL within the data's length, so only the first string is
            // checked, and the data need not end with a NUL.
            texts.push_back({"valueData", std::string(data, strnlen(data, r.valueData.length)), true});
        }
        break;
    }
    case ACTION_REGSVR_COMMAND: {
        const auto& r = static_cast<const CRegsvrCommandAction&>(action);
        texts.push_back({"program", r.program, true});
        texts.push_back({"parameters", r.parameters, true});
        break;
    }
    case ACTION_DLL_REGISTER:
        texts.push_back({"dllPath", static_cast<const CDllRegisterAction&>(action).dllPath, true});
        break;
    default:
        break;
    }
    for (const Text& t : texts) {
        const std::string problem = UnfilledMacro(t.text, t.workPath);
        if (!problem.empty())
            Add(findings, FINDING_WARNING, index, record.offset, t.field, problem);
    }
}

// The files of the game folder a registration names through %WorkPath%:
// the rest of a DLL path behind "%WorkPath%\", or in a command up to the
// closing quote (inside quotes) or the next blank.
std::vector<std::string> WorkPathFiles(const std::string& text, bool command) {
    std::vector<std::string> files;
    const std::string head = std::string(WORK_PATH_MACRO) + "\\";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        if (!command) {
            // For a DLL path only a leading "%WorkPath%\" counts, and only once.
            if (at == 0)
                files.push_back(text.substr(head.size()));
            break;
        }
        size_t quotes = 0;
        // An odd number of quotes before the macro means it is inside quotes, so the name runs to
        // the closing quote; otherwise it runs to the next blank, or to the end. Example:
        // "\"%WorkPath%\a b.dll\" /s" gives "a b.dll".
        for (size_t i = 0; i < at; ++i)
            quotes += text[i] == '"';
        const size_t start = at + head.size();
        const size_t end = text.find(quotes % 2 ? '"' : ' ', start);
        files.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    }
    return files;
}

// Whether the libraries a registration record names in the game folder are
// in the package.
void CheckLibraries(const PackageLookup& package, const CDeployAction& action, int index,
                    size_t offset, std::vector<Finding>& findings) {
    for (const FolderFile& file : RegisteredFolderFiles(action)) {
        GamePlace place;
        const int kind = PlaceInGame(package.dir, file.path, place);
        const std::string head =
            "the library '" + std::string(WORK_PATH_MACRO) + "\\" + ShowText(file.path) + "' ";
        // A library present in the game folder is checked only for its machine type. A machine
        // value of zero is not reported.
        if (kind == PLACE_INSIDE && PresentAt(package.dir, place) == PRESENT_FILE) {
            // The players' launcher is a 32-bit process.
            const uint16_t machine = PeMachine(place.path);
            if (machine && machine != PE_MACHINE_I386)
                Add(findings, FINDING_WARNING, index, offset, file.field,
                    head + "is a program for " + DescribeMachine(machine) +
                        ": the 32-bit launcher cannot load it (error 193)");
            continue;
        }
        // A key listed in package.planned counts as present even when no file exists yet.
        if (kind == PLACE_INSIDE && package.planned.count(place.key))
            continue;
        Add(findings, FINDING_WARNING, index, offset, file.field,
            head + (kind == PLACE_INSIDE ? "is not in the package (" + fsys::ToUtf8(place.path) +
                                               "): the launcher registers nothing"
                                         : DescribePlace(place, false)));
    }
}

// The cases where an action's Install, by its own rules, does nothing.
void CheckEffect(const RecordScan& record, int index, std::vector<Finding>& findings) {
    const CDeployAction& action = *record.action;
    auto warn = [&](const char* field, const std::string& message) {
        // A null field becomes an empty field name.
        Add(findings, FINDING_WARNING, index, record.offset, field ? field : "", message);
    };
    switch (action.typeId) {
    case ACTION_REG_KEY_REF:
        warn(nullptr, "a RegKeyRef record does nothing when the launcher installs it");
        break;
    case ACTION_REG_KEY: {
        const auto& r = static_cast<const CRegKeyAction&>(action);
        // The root key is checked first; the key path is judged only when the root is valid.
        if (!IsPredefinedRoot(r.rootKey))
            warn("rootKey", "no predefined root key: nothing can be created below it");
        else if (r.keyPath.empty())
            warn("keyPath", "empty key path: the record creates nothing");
        else if (StartsWithHive(r.keyPath))
            warn("keyPath", HiveInKeyPath(r.rootKey, r.keyPath));
        break;
    }
    case ACTION_REG_VALUE: {
        const auto& r = static_cast<const CRegValueAction&>(action);
        if (!IsPredefinedRoot(r.rootKey))
            warn("rootKey", "no predefined root key: the value cannot be written");
        else if (StartsWithHive(r.keyPath))
            warn("keyPath", HiveInKeyPath(r.rootKey, r.keyPath));
        // The size checks run whatever was found about the root or the path.
        const uint32_t size = r.valueData.length;
        if (r.valueType == VALUE_REG_DWORD && size != 4)
            warn("valueData", "REG_DWORD data of " + std::to_string(size) + " bytes, not 4");
        if (r.valueType == VALUE_REG_DWORD_BIG_ENDIAN && size != 4)
            warn("valueData", "REG_DWORD_BIG_ENDIAN data of " + std::to_string(size) + " bytes, not 4");
        if (r.valueType == VALUE_REG_QWORD && size != 8)
            warn("valueData", "REG_QWORD data of " + std::to_string(size) + " bytes, not 8");
        if (r.valueType == VALUE_REG_MULTI_SZ && size > 0) {
            const char* data = reinterpret_cast<const char*>(r.valueData.data);
            const size_t first = strnlen(data, size);
            // A non-NUL byte right after the first string's NUL means a second string. Example:
            // "a\0b\0\0" of size 5 gives first = 1 and data[2] = 'b', so it is reported; "a\0\0"
            // is not.
            if (first + 1 < size && data[first + 1] != '\0')
                warn("valueData", "the launcher writes only the first string of REG_MULTI_SZ data");
        }
        if (r.reservedWord != 0)
            warn("reservedWord", "not 0: the registry refuses the value");
        break;
    }
    case ACTION_FILE:
    case ACTION_DIRECTORY:
        if (static_cast<const CTextRecord&>(action).path.empty())
            warn("path", "empty path: the record does nothing");
        break;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW:
        if (static_cast<const CFileExAction&>(action).path.empty())
            warn("path", "empty path: the record does nothing");
        break;
    case ACTION_REGSVR_COMMAND: {
        const auto& r = static_cast<const CRegsvrCommandAction&>(action);
        // These three conditions are tested in order, and only the first that holds is reported.
        if (r.program.find(kRegsvr) == std::string::npos &&
            r.parameters.find(kRegsvr) == std::string::npos)
            warn(nullptr, "neither program nor parameters mention regsvr32 (exact case): the "
                          "record runs nothing");
        else if (r.program.size() == 4)
            warn("program", "a program of exactly 4 bytes: the record runs nothing");
        else if (r.program.size() < 4 && r.parameters.find('%') == std::string::npos) {
            const size_t space = r.parameters.find(' ');
            if (space == std::string::npos || space == 0)
                warn("parameters", "with no program, the parameters must start with the "
                                   "program and a space: the record runs nothing");
        }
        // Both texts are checked for unquoted folder macros, whatever was reported above.
        const struct {
            const char* field;
            const std::string& text;
        } commandTexts[] = {{"program", r.program}, {"parameters", r.parameters}};
        for (const auto& command : commandTexts) {
            const std::string macro = UnquotedFolderMacro(command.text);
            if (!macro.empty())
                warn(command.field, macro + " outside double quotes: a folder with blanks "
                                            "splits the command there");
        }
        break;
    }
    case ACTION_SERVICE: {
        const auto& r = static_cast<const CServiceAction&>(action);
        if (r.serviceName.empty())
            warn("serviceName", "empty service name: no service is created");
        else if (r.binaryPath.empty())
            warn("binaryPath", "empty program path: the service cannot be created");
        // The service manager fills in the system's own variables later;
        // the launcher's macros it does not know.
        for (const MacroUse& use : MacrosIn(r.binaryPath)) {
            if (use.name == WORK_PATH_MACRO || FolderMacro(use.name)) {
                warn("binaryPath", "holds " + use.name + ", which the launcher does not fill in "
                                   "for a service: the service cannot start");
                break;
            }
        }
        if (!r.displayName.empty() && r.displayName != r.serviceName)
            warn("displayName", "the launcher names the service '" + ShowText(r.serviceName) +
                                    "' and does not use '" + ShowText(r.displayName) + "'");
        break;
    }
    case ACTION_DLL_REGISTER:
        if (static_cast<const CDllRegisterAction&>(action).dllPath.empty())
            warn("dllPath", "empty path: the record registers nothing");
        break;
    default:
        break;
    }
}

// Only file records yield a path, and directory records do not. The pointer points into the action
// itself.
const std::string* FilePath(const CDeployAction& action) {
    switch (action.typeId) {
    case ACTION_FILE: return &static_cast<const CFileAction&>(action).path;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW: return &static_cast<const CFileExAction&>(action).path;
    default: return nullptr;
    }
}

// Whether the package holds a file record's copy where the launcher looks.
void CheckCopy(const PackageLookup& package, const std::string& path, int index, size_t offset,
               std::vector<Finding>& findings) {
    GamePlace copy;
    const int kind = PlaceOfCopy(package.dir, path, copy);
    const std::string head = "the package copy of '" + ShowText(path) + "' ";
    auto warn = [&](const std::string& message) {
        Add(findings, FINDING_WARNING, index, offset, "path", head + message);
    };
    // A copy that falls outside the game folder is only described, not looked up.
    if (kind != PLACE_INSIDE) {
        warn(DescribePlace(copy, true));
        return;
    }
    if (package.planned.count(copy.key))
        return;
    // A present file falls to the default case and gives no finding.
    switch (PresentAt(package.dir, copy)) {
    case PRESENT_NONE: warn("is missing: " + fsys::ToUtf8(copy.path)); break;
    case PRESENT_OTHER: warn("is no file: " + fsys::ToUtf8(copy.path)); break;
    case PRESENT_LEAVES:
        warn("is a link leading out of the game folder, which lorntool does not follow: " +
             fsys::ToUtf8(copy.path));
        break;
    default: break;
    }
}

// The program a service's command line starts: the quoted part, else the
// text up to ".exe" (the service manager tries "C:\Program", then the
// longer names), else up to the first blank.
std::string ServiceProgram(const std::string& binaryPath) {
    if (!binaryPath.empty() && binaryPath[0] == '"')
        return binaryPath.substr(1, binaryPath.find('"', 1) - 1);
    // ".exe" is found in any case and kept in the result. Example: "C:\Program Files\s.exe -x"
    // gives "C:\Program Files\s.exe".
    const size_t exe = LowerAscii(binaryPath).find(".exe");
    if (exe != std::string::npos)
        return binaryPath.substr(0, exe + 4);
    return binaryPath.substr(0, binaryPath.find(' '));
}

// The last name of a Windows path, walked by characters: a GBK trail byte
// may be 0x5C.
std::string LastName(const std::string& gbk) {
    size_t start = 0;
    for (size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        // A GBK lead byte takes the next byte with it, so a trail byte of 0x5C is never taken for
        // a separator.
        if (c >= 0x81 && c <= 0xFE)
            ++i;
        else if (c == '\\' || c == '/')
            start = i + 1;
    }
    return gbk.substr(std::min(start, gbk.size()));
}

// Whether a program lies in the Windows folder, where the system keeps its
// own (svchost.exe): by a drive's \Windows\ or the system's variables.
bool InWindowsFolder(const std::string& program) {
    const std::string lowered = LowerAscii(program);
    // "%windir%" matches with or without a following backslash. The drive form needs a letter and
    // a colon before "\windows\" and at least one more byte after it.
    return lowered.compare(0, 13, "%systemroot%\\") == 0 || lowered.compare(0, 8, "%windir%") == 0 ||
           (lowered.size() > 11 && lowered[1] == ':' && lowered.compare(2, 9, "\\windows\\") == 0);
}

// A service's program against the files the script places: binaryPath
// takes no macros, so it must name the place a record's copy reaches.
void CheckServiceProgram(const ScriptScan& scan, size_t i, std::vector<Finding>& findings) {
    const std::string system32 = FoldGbkName("%Windows%\\system32\\");
    const RecordScan& record = scan.records[i];
    if (!record.action || record.action->typeId != ACTION_SERVICE)
        return;
    const auto& service = static_cast<const CServiceAction&>(*record.action);
    const std::string program = ServiceProgram(service.binaryPath);
    // No service, or a macro already reported: nothing more to say.
    if (service.serviceName.empty() || program.empty() ||
        (program.find('%') != std::string::npos && !InWindowsFolder(program)))
        return;
    const std::string name = FoldGbkName(LastName(program));
    int placedBy = -1;
    std::string placedAt;
    // The first record whose file path ends in the same name, compared after FoldGbkName, is taken
    // as the one that places the program.
    for (size_t k = 0; k < scan.records.size() && placedBy < 0; ++k) {
        const std::string* path =
            scan.records[k].action ? FilePath(*scan.records[k].action) : nullptr;
        if (path && !path->empty() && FoldGbkName(LastName(*path)) == name) {
            placedBy = static_cast<int>(k);
            placedAt = *path;
        }
    }
    const int index = static_cast<int>(i);
    // Two cases raise no warning: a program placed outside system32, and a program placed by no
    // record but lying in the Windows folder.
    if (placedBy >= 0 && FoldGbkName(placedAt).compare(0, system32.size(), system32) == 0) {
        Add(findings, FINDING_WARNING, index, record.offset, "binaryPath",
            "record " + std::to_string(placedBy) + " places " + ShowText(LastName(placedAt)) +
                " in %Windows%\\system32, where the 32-bit launcher's copy lands in SysWOW64 "
                "on a 64-bit Windows: '" + ShowText(program) +
                "' names nothing there; place the program in a folder of its own");
    } else if (placedBy < 0 && !InWindowsFolder(program)) {
        Add(findings, FINDING_WARNING, index, record.offset, "binaryPath",
            "'" + ShowText(program) + "' names no file that the script places: the service "
                                      "cannot start unless the player's machine holds it");
    }
}

}  // namespace

// Names that come out empty or still hold a '%' are dropped, so CheckLibraries looks up only plain
// file names.
std::vector<FolderFile> RegisteredFolderFiles(const CDeployAction& action) {
    struct Text {
        const char* field;
        std::string text;
        bool command;
    };
    std::vector<Text> texts;
    if (action.typeId == ACTION_DLL_REGISTER) {
        texts.push_back({"dllPath", static_cast<const CDllRegisterAction&>(action).dllPath, false});
    } else if (action.typeId == ACTION_REGSVR_COMMAND) {
        const auto& r = static_cast<const CRegsvrCommandAction&>(action);
        texts.push_back({"program", r.program, true});
        texts.push_back({"parameters", r.parameters, true});
    }
    std::vector<FolderFile> files;
    for (const Text& t : texts) {
        for (const std::string& file : WorkPathFiles(t.text, t.command)) {
            if (!file.empty() && file.find('%') == std::string::npos)
                files.push_back({t.field, file});
        }
    }
    return files;
}

bool StartsWithHive(const std::string& path) {
    const std::string lowered = LowerAscii(path);
    if (lowered.compare(0, 5, "hkey_") == 0)
        return true;
    for (const char* hive : {"hklm", "hkcu", "hkcr", "hku", "hkcc"}) {
        const size_t n = strlen(hive);
        // A short hive name counts only as the whole path or before a backslash. Example:
        // "HKLM\Software" matches, but "hkcux" does not.
        if (lowered.compare(0, n, hive) == 0 && (lowered.size() == n || lowered[n] == '\\'))
            return true;
    }
    return false;
}

std::string EscapeControls(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char escape[8];
        // A C0 byte or DEL never stands inside a multibyte character; a C1
        // character is C2 followed by 80 to 9F.
        if (c < 0x20 || c == 0x7F) {
            snprintf(escape, sizeof(escape), "\\x%02X", c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
            snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned char>(utf8[++i]));
            out += escape;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int CheckScript(const unsigned char* bytes, size_t size, const PackageLookup* package,
                std::vector<Finding>& findings) {
    ScriptScan scan;
    ScanScript(bytes, size, scan);
    // Nothing of a script that does not load is checked further.
    if (!scan.loads) {
        Add(findings, FINDING_ERROR, scan.problem.record, scan.problem.offset, scan.problem.field,
            scan.problem.reason + "; the launcher applies nothing of this script");
        return CHECK_INVALID;
    }
    for (size_t i = 0; i < scan.records.size(); ++i) {
        const RecordScan& record = scan.records[i];
        const int index = static_cast<int>(i);
        for (const std::string& note : record.notes)
            Add(findings, FINDING_NOTE, index, record.offset, "", note);
        // A record of unknown type gets no further checks.
        if (!record.action) {
            Add(findings, FINDING_WARNING, index, record.offset, "typeId",
                "unknown record type " + std::to_string(record.typeId) +
                    ": the launcher steps over it");
            continue;
        }
        CheckEffect(record, index, findings);
        CheckMacros(*record.action, record, index, findings);
        const std::string* path = FilePath(*record.action);
        if (package && path && !path->empty())
            CheckCopy(*package, *path, index, record.offset, findings);
        if (package)
            CheckLibraries(*package, *record.action, index, record.offset, findings);
        // The service check needs no package: it compares records of the script with each other.
        CheckServiceProgram(scan, i, findings);
    }
    if (!scan.trailing.empty())
        Add(findings, FINDING_NOTE, -1, size - scan.trailing.size(), "",
            std::to_string(scan.trailing.size()) + " bytes behind the last record are never read");
    if (scan.declaredLength != size)
        Add(findings, FINDING_NOTE, -1, 0, "",
            "the total length " + std::to_string(scan.declaredLength) + " is not the file size " +
                std::to_string(size) + " (the launcher does not compare them)");
    // Any warning in findings, including one added before this call, makes the result
    // CHECK_WARNINGS. Notes alone leave it CHECK_CLEAN.
    for (const Finding& f : findings) {
        if (f.level == FINDING_WARNING)
            return CHECK_WARNINGS;
    }
    return CHECK_CLEAN;
}

std::string FindingText(const Finding& finding, bool offsets) {
    std::string text;
    // A finding with no record is shown as "script", or with its file offset when offsets is set.
    if (finding.record < 0)
        text = offsets ? "file, offset " + std::to_string(finding.offset) : "script";
    else
        text = "record " + std::to_string(finding.record) +
               (offsets ? " at offset " + std::to_string(finding.offset) : std::string());
    if (!finding.field.empty())
        text += ", field " + finding.field;
    return text + ": " + finding.message;
}

std::string FormatFinding(const Finding& finding) {
    // Every level other than error and warning is shown as a note.
    const char* level = finding.level == FINDING_ERROR     ? "error: "
                        : finding.level == FINDING_WARNING ? "warning: "
                                                           : "note: ";
    return level + FindingText(finding, true);
}
