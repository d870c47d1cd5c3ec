#include "tools/lorntool/Check.h"

#include <cstdio>
#include <cstring>

#include "deploy/PathMacros.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"

#ifdef _WIN32
#include <windows.h>
#include <shlwapi.h>
#else
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#endif

namespace {

const char kRegsvr[] = "regsvr32";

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
        if (command[i] == '"')
            quoted = !quoted;
        if (command[i] != '%' || quoted)
            continue;
        if (command.compare(i, strlen(WORK_PATH_MACRO), WORK_PATH_MACRO) == 0)
            return WORK_PATH_MACRO;
        for (size_t m = 0; m < PATH_MACRO_COUNT; ++m) {
            const std::string macro = PATH_MACROS[m].text;
            if (command.compare(i, macro.size(), macro) == 0)
                return macro.substr(0, macro.size() - 1);
        }
    }
    return std::string();
}

// The cases where an action's Install, by its own rules, does nothing.
void CheckEffect(const RecordScan& record, int index, std::vector<Finding>& findings) {
    const CDeployAction& action = *record.action;
    auto warn = [&](const char* field, const std::string& message) {
        Add(findings, FINDING_WARNING, index, record.offset, field ? field : "", message);
    };
    switch (action.typeId) {
    case ACTION_REG_KEY_REF:
        warn(nullptr, "a RegKeyRef record does nothing when the launcher installs it");
        break;
    case ACTION_REG_KEY: {
        const auto& r = static_cast<const CRegKeyAction&>(action);
        if (!IsPredefinedRoot(r.rootKey))
            warn("rootKey", "no predefined root key: nothing can be created below it");
        else if (r.keyPath.empty())
            warn("keyPath", "empty key path: the record creates nothing");
        break;
    }
    case ACTION_REG_VALUE: {
        const auto& r = static_cast<const CRegValueAction&>(action);
        if (!IsPredefinedRoot(r.rootKey))
            warn("rootKey", "no predefined root key: the value cannot be written");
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

const std::string* FilePath(const CDeployAction& action) {
    switch (action.typeId) {
    case ACTION_FILE: return &static_cast<const CFileAction&>(action).path;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW: return &static_cast<const CFileExAction&>(action).path;
    default: return nullptr;
    }
}


}  // namespace

std::string ShowText(const std::string& gbk) {
    std::string utf8;
    if (GbkToUtf8(gbk, utf8)) {
        std::string shown;
        for (char c : utf8) {
            if (c == '\0')
                shown += "\\0";
            else
                shown.push_back(c);
        }
        return shown;
    }
    std::string shown;
    for (unsigned char c : gbk) {
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back(static_cast<char>(c));
        } else {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

#ifdef _WIN32
bool PackageCopyExists(const std::string& gameDir, const std::string& scriptPath,
                       std::string& copyPath) {
    std::string workDir = gameDir;
    while (!workDir.empty() && (workDir.back() == '\\' || workDir.back() == '/'))
        workDir.pop_back();
    const std::string path = GetPackagePath(workDir, scriptPath);
    copyPath = ShowText(path);
    return PathFileExistsA(path.c_str()) != FALSE;
}
#else
bool PackageCopyExists(const std::string& gameDir, const std::string& scriptPath,
                       std::string& copyPath) {
    // The launcher's mirror: every ":\" becomes one backslash.
    std::string mirrored;
    for (size_t i = 0; i < scriptPath.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(scriptPath[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < scriptPath.size()) {
            mirrored.append(scriptPath, i, 2);
            ++i;
        } else if (c == ':' && i + 1 < scriptPath.size() && scriptPath[i + 1] == '\\') {
            continue;
        } else {
            mirrored.push_back(static_cast<char>(c));
        }
    }
    std::string utf8;
    if (!GbkToUtf8(mirrored, utf8))
        utf8 = ShowText(mirrored);
    std::string dir = gameDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    copyPath = dir + "/System32File_2";
    // found follows the existing entries, matched as Windows would match them.
    const std::string package = fsys::FindNoCase(dir, "System32File_2");
    bool exists = !package.empty();
    std::string found = dir + "/" + package;
    size_t start = 0;
    while (start <= utf8.size()) {
        size_t end = utf8.find('\\', start);
        if (end == std::string::npos)
            end = utf8.size();
        const std::string part = utf8.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        copyPath += "/" + part;
        if (exists) {
            const std::string name = fsys::FindNoCase(found, part);
            exists = !name.empty();
            found += "/" + name;
        }
    }
    struct stat st;
    return exists && stat(found.c_str(), &st) == 0;
}
#endif

int CheckScript(const unsigned char* bytes, size_t size, const std::string* gameDir,
                std::vector<Finding>& findings) {
    ScriptScan scan;
    ScanScript(bytes, size, scan);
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
        if (!record.action) {
            Add(findings, FINDING_WARNING, index, record.offset, "typeId",
                "unknown record type " + std::to_string(record.typeId) +
                    ": the launcher steps over it");
            continue;
        }
        CheckEffect(record, index, findings);
        const std::string* path = FilePath(*record.action);
        if (gameDir && path && !path->empty()) {
            std::string copy;
            if (!PackageCopyExists(*gameDir, *path, copy))
                Add(findings, FINDING_WARNING, index, record.offset, "path",
                    "the package copy of '" + ShowText(*path) + "' is missing: " + copy);
        }
    }
    if (!scan.trailing.empty())
        Add(findings, FINDING_NOTE, -1, size - scan.trailing.size(), "",
            std::to_string(scan.trailing.size()) + " bytes behind the last record are never read");
    if (scan.declaredLength != size)
        Add(findings, FINDING_NOTE, -1, 0, "",
            "the total length " + std::to_string(scan.declaredLength) + " is not the file size " +
                std::to_string(size) + " (the launcher does not compare them)");
    for (const Finding& f : findings) {
        if (f.level == FINDING_WARNING)
            return CHECK_WARNINGS;
    }
    return CHECK_CLEAN;
}

std::string FormatFinding(const Finding& finding) {
    std::string text = finding.level == FINDING_ERROR     ? "error: "
                       : finding.level == FINDING_WARNING ? "warning: "
                                                          : "note: ";
    char where[96];
    if (finding.record < 0)
        snprintf(where, sizeof(where), "file, offset %zu", finding.offset);
    else
        snprintf(where, sizeof(where), "record %d at offset %zu", finding.record, finding.offset);
    text += where;
    if (!finding.field.empty())
        text += ", field " + finding.field;
    return text + ": " + finding.message;
}
