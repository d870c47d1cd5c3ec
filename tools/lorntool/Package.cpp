#include "tools/lorntool/Package.h"

#include <set>

#include "tools/lorntool/FileSys.h"
#include "config/IniText.h"
#include "tools/lorntool/ScriptScan.h"

const char PACKAGE_LIST_NAME[] = "lornRun.ini";
const char PACKAGE_START_NAME[] = "Start.ini";
const char PACKAGE_SCRIPT_PATH[] = "System32File_2\\reg.lorn";
const char PACKAGE_MIRROR[] = "System32File_2";

namespace {

const char kModuleSection[] = "ModuleName";
const char kNameSection[] = "ChineseName";
const char kOptionSection[] = "Option";
const char* const kComponentKeys[] = {"type", "path", "exe", "parameter"};
const char* const kStartKeys[] = {"exe", "cmd"};

std::string Lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

class Checker {
public:
    Checker(const PackageFiles& files, const PackagePlaces& places,
            std::vector<PackageFinding>& findings)
        : files_(files), places_(places), findings_(findings) {}

    void Run() {
        CheckList();
        CheckStart();
        CheckScriptPart();
    }

private:
    void Add(FindingLevel level, const std::string& place, const std::string& message) {
        PackageFinding f;
        f.level = level;
        f.place = place;
        f.message = message;
        findings_.push_back(f);
    }
    void List(FindingLevel level, int line, const std::string& message) {
        Add(level, places_.list(line), message);
    }
    void Start(FindingLevel level, int line, const std::string& message) {
        Add(level, places_.start(line), message);
    }

    // A value the launcher reads into its buffer: an error when it is cut.
    void Length(bool list, const IniKey* key, const std::string& what) {
        if (!key || key->value.size() <= INI_VALUE_MAX)
            return;
        const std::string message = what + " is " + std::to_string(key->value.size()) +
                                    " bytes: the launcher reads only the first " +
                                    std::to_string(INI_VALUE_MAX);
        if (list)
            List(FINDING_ERROR, key->line, message);
        else
            Start(FINDING_ERROR, key->line, message);
    }

    // A path the launcher puts its folder in front of: whether it can name a
    // file of the package, and whether the folder holds that file now.
    void FolderPath(bool list, int line, const std::string& what, const std::string& text,
                    const std::string& missing) {
        auto report = [&](FindingLevel level, const std::string& message) {
            if (list)
                List(level, line, message);
            else
                Start(level, line, message);
        };
        fsys::Resolved resolved;
        if (!fsys::ResolveBelow(files_.dir, text, resolved)) {
            report(FINDING_ERROR, what + " '" + ShowText(text) + "' is no GBK text");
            return;
        }
        if (resolved.absolute) {
            report(FINDING_ERROR, what + " '" + ShowText(text) +
                                      "' names a drive or share: the launcher puts its own "
                                      "folder in front, so it names nothing");
            return;
        }
        if (resolved.outside) {
            report(FINDING_WARNING, what + " '" + ShowText(text) +
                                        "' lies outside the game folder: the package does "
                                        "not hold it");
            return;
        }
        if (!fsys::Exists(resolved.path))
            report(FINDING_WARNING, what + " '" + ShowText(text) + "' is not in the folder (" +
                                        fsys::ToUtf8(resolved.path) + ")" + missing);
    }

    void CheckList() {
        if (!files_.hasList) {
            List(FINDING_ERROR, 0, "no component list: the launcher shows its error text and "
                                   "starts nothing");
            return;
        }
        const IniDoc doc = ParseIni(files_.list);
        for (int line : doc.strayLines)
            List(FINDING_NOTE, line, "neither a section nor a key: the launcher reads nothing "
                                     "of this line");
        std::set<std::string> seen;
        for (const IniSection& s : doc.sections) {
            if (!seen.insert(Lowered(s.name)).second)
                List(FINDING_WARNING, s.line, "a second [" + ShowText(s.name) +
                                                  "]: the launcher reads only the first");
        }
        const IniSection* module = doc.Find(kModuleSection);
        std::set<std::string> listed;  // lowered section names that a key names
        if (!module) {
            List(FINDING_NOTE, 0, "no [ModuleName]: the launcher checks no component");
        } else {
            size_t used = 1;  // the list's final NUL
            int index = 0;
            for (size_t k = 0; k < module->keys.size(); ++k) {
                const IniKey& key = module->keys[k];
                if (key.name.empty())
                    continue;
                used += key.name.size() + 1;
                if (used > INI_BUFFER_BYTES) {
                    List(FINDING_ERROR, key.line,
                         "the key names of [ModuleName] outgrow the launcher's " +
                             std::to_string(INI_BUFFER_BYTES) + "-byte buffer here: this "
                             "component and those after it are never checked");
                    break;
                }
                ++index;
                CheckComponent(doc, *module, key, index, listed);
            }
        }
        for (const IniSection& s : doc.sections) {
            if (SameName(s.name, kModuleSection) || SameName(s.name, kNameSection) ||
                listed.count(Lowered(s.name)) || doc.Find(s.name) != &s)
                continue;
            List(FINDING_WARNING, s.line, "no key of [ModuleName] names [" + ShowText(s.name) +
                                              "]: the launcher never checks this component");
        }
        if (const IniSection* names = doc.Find(kNameSection)) {
            for (const IniKey& key : names->keys) {
                if (!listed.count(Lowered(key.name)))
                    List(FINDING_WARNING, key.line,
                         "display name of '" + ShowText(key.name) +
                             "', which is no listed component's section: the launcher never "
                             "reads it");
            }
        }
    }

    void CheckComponent(const IniDoc& doc, const IniSection& module, const IniKey& key, int index,
                        std::set<std::string>& listed) {
        // GetString finds the first key of the name.
        const IniKey* named = nullptr;
        for (const IniKey& k : module.keys) {
            if (!named && SameName(k.name, key.name))
                named = &k;
        }
        const std::string who = "component " + std::to_string(index) + " (" +
                                ShowText(key.name) + "=" + ShowText(named->value) + ")";
        Length(true, named, who + ": the section name");
        const std::string sectionName = named->value.substr(0, INI_VALUE_MAX);
        const IniSection* section = sectionName.empty() ? nullptr : doc.Find(sectionName);
        if (!section) {
            List(FINDING_ERROR, key.line,
                 who + ": " + (sectionName.empty() ? std::string("names no section")
                                                   : "there is no section [" +
                                                         ShowText(sectionName) + "]") +
                     ": the launcher skips the component");
            return;
        }
        const bool first = listed.insert(Lowered(section->name)).second;
        const IniKey* type = doc.FindKey(sectionName, "type");
        const IniKey* exe = doc.FindKey(sectionName, "exe");
        if (first) {
            for (const char* name : kComponentKeys)
                Length(true, doc.FindKey(sectionName, name), who + ": " + name);
            std::set<std::string> reported;
            for (const IniKey& k : section->keys) {
                bool read = false;
                for (const char* name : kComponentKeys)
                    read = read || SameName(k.name, name);
                if (!read && reported.insert(Lowered(k.name)).second)
                    List(FINDING_WARNING, k.line, who + ": the launcher does not read key '" +
                                                      ShowText(k.name) + "'");
            }
            const IniKey* display = doc.FindKey(kNameSection, sectionName);
            if (!display || display->value.empty())
                List(FINDING_WARNING, display ? display->line : section->line,
                     who + ": no display name in [ChineseName]: the status line shows an "
                           "empty name");
            Length(true, display, who + ": the display name");
        }
        if (!first)
            return;  // the same section again: reported at its first listing
        const std::string typeText = type ? type->value : std::string();
        if (!SameName(typeText, "regread") && !SameName(typeText, "filefind")) {
            List(FINDING_ERROR, type ? type->line : section->line,
                 who + ": type '" + ShowText(typeText) +
                     "' is neither regread nor filefind: the launcher skips the component");
        }
        const std::string exeText = exe ? exe->value : std::string();
        if (exeText.empty()) {
            List(FINDING_WARNING, exe ? exe->line : section->line,
                 who + ": no installer (exe): a missing component cannot be installed");
        } else {
            FolderPath(true, exe->line, who + ": installer", exeText,
                       ": the launcher skips the component without testing it");
        }
    }

    void CheckStart() {
        if (!files_.hasStart) {
            Start(FINDING_ERROR, 0, "no Start.ini: the launcher starts no game (the shell "
                                    "opens the game folder instead)");
            return;
        }
        const IniDoc doc = ParseIni(files_.start);
        for (int line : doc.strayLines)
            Start(FINDING_NOTE, line, "neither a section nor a key: the launcher reads nothing "
                                      "of this line");
        const IniSection* option = doc.Find(kOptionSection);
        for (const IniSection& s : doc.sections) {
            if (&s != option) {
                Start(FINDING_WARNING, s.line, "the launcher reads only the first [Option], "
                                               "not [" + ShowText(s.name) + "]");
                continue;
            }
            std::set<std::string> reported;
            for (const IniKey& k : s.keys) {
                if (!SameName(k.name, "exe") && !SameName(k.name, "cmd") &&
                    reported.insert(Lowered(k.name)).second)
                    Start(FINDING_WARNING, k.line,
                          "the launcher does not read key '" + ShowText(k.name) + "'");
            }
        }
        const IniKey* exe = doc.FindKey(kOptionSection, "exe");
        for (const char* name : kStartKeys)
            Length(false, doc.FindKey(kOptionSection, name), std::string("the game's ") + name);
        if (!exe || exe->value.empty()) {
            Start(FINDING_ERROR, exe ? exe->line : option ? option->line : 0,
                  "no game: [Option] has no exe, and the launcher has the shell open the game "
                  "folder instead");
            return;
        }
        FolderPath(false, exe->line, "the game", exe->value, ": the launcher starts nothing");
    }

    void CheckScriptPart() {
        if (!files_.hasScript) {
            Add(FINDING_NOTE, places_.script(-1), "no deployment script: the launcher deploys "
                                                  "nothing");
            return;
        }
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(files_.script.data());
        std::vector<Finding> findings;
        CheckScript(bytes, files_.script.size(), nullptr, findings);
        for (const Finding& f : findings) {
            std::string text = FormatFinding(f);
            text = text.substr(text.find(": ") + 2);
            Add(f.level, places_.script(f.record), text);
        }
        ScriptScan scan;
        ScanScript(bytes, files_.script.size(), scan);
        if (!scan.loads)
            return;
        std::set<std::string> built;
        for (const PackageCopy& copy : files_.copies)
            built.insert(Lowered(PackageCopyPath(copy.scriptPath)));
        for (size_t i = 0; i < scan.records.size(); ++i) {
            const RecordScan& record = scan.records[i];
            if (!record.action)
                continue;
            const std::string* path = nullptr;
            switch (record.action->typeId) {
            case ACTION_FILE: path = &static_cast<const CFileAction&>(*record.action).path; break;
            case ACTION_FILE_EX:
            case ACTION_FILE_EX_RAW:
                path = &static_cast<const CFileExAction&>(*record.action).path;
                break;
            default: break;
            }
            if (!path || path->empty())
                continue;
            const int index = static_cast<int>(i);
            const std::string where = "record " + std::to_string(index) + " at offset " +
                                      std::to_string(record.offset) + ", field path: ";
            const std::string copyPath = PackageCopyPath(*path);
            fsys::Resolved resolved;
            const bool mine = built.count(Lowered(copyPath)) > 0;
            if (fsys::ResolveBelow(files_.dir, copyPath, resolved) &&
                (resolved.outside || resolved.absolute))
                Add(mine ? FINDING_ERROR : FINDING_WARNING, places_.script(index),
                    where + "the package copy of '" + ShowText(*path) +
                        "' lies outside the game folder");
            if (mine)
                continue;
            std::string shown;
            if (!PackageCopyExists(files_.dir, *path, shown))
                Add(FINDING_WARNING, places_.script(index),
                    where + "the package copy of '" + ShowText(*path) + "' is missing: " + shown);
        }
    }

    const PackageFiles& files_;
    const PackagePlaces& places_;
    std::vector<PackageFinding>& findings_;
};

std::string Joined(const std::string& dir, const std::string& launcherPath) {
    fsys::Resolved resolved;
    fsys::ResolveBelow(dir, launcherPath, resolved);
    return resolved.path;
}

}  // namespace

std::string PackageCopyPath(const std::string& scriptPath) {
    std::string mirrored;
    for (size_t i = 0; i < scriptPath.size(); ++i) {
        if (scriptPath[i] == ':' && i + 1 < scriptPath.size() && scriptPath[i + 1] == '\\')
            continue;
        mirrored.push_back(scriptPath[i]);
    }
    return std::string(PACKAGE_MIRROR) + "\\" + mirrored;
}

bool ReadPackage(const std::string& dir, PackageFiles& files) {
    if (!fsys::IsDir(dir))
        return false;
    files = PackageFiles();
    files.dir = fsys::Folder(dir);
    files.hasList = fsys::ReadWhole(Joined(files.dir, PACKAGE_LIST_NAME), files.list);
    files.hasStart = fsys::ReadWhole(Joined(files.dir, PACKAGE_START_NAME), files.start);
    files.hasScript = fsys::ReadWhole(Joined(files.dir, PACKAGE_SCRIPT_PATH), files.script);
    return true;
}

PackagePlaces FolderPlaces(const std::string& dir) {
    const std::string base = fsys::ToUtf8(fsys::Folder(dir)) + "/";
    PackagePlaces places;
    places.list = [base](int line) {
        return base + PACKAGE_LIST_NAME + (line > 0 ? ":" + std::to_string(line) : "");
    };
    places.start = [base](int line) {
        return base + PACKAGE_START_NAME + (line > 0 ? ":" + std::to_string(line) : "");
    };
    places.script = [base](int) { return base + PACKAGE_MIRROR + "/reg.lorn"; };
    return places;
}

int CheckPackage(const PackageFiles& files, const PackagePlaces& places,
                 std::vector<PackageFinding>& findings) {
    Checker(files, places, findings).Run();
    int result = CHECK_CLEAN;
    for (const PackageFinding& f : findings) {
        if (f.level == FINDING_ERROR)
            result = CHECK_INVALID;
        else if (f.level == FINDING_WARNING && result == CHECK_CLEAN)
            result = CHECK_WARNINGS;
    }
    return result;
}

std::string FormatPackageFinding(const PackageFinding& finding) {
    const char* level = finding.level == FINDING_ERROR     ? "error"
                        : finding.level == FINDING_WARNING ? "warning"
                                                           : "note";
    return finding.place + ": " + level + ": " + finding.message;
}

bool WritePackage(const PackageFiles& files, std::string& error) {
    if (!fsys::MakeDirs(files.dir)) {
        error = "cannot create " + fsys::ToUtf8(files.dir);
        return false;
    }
    struct Output {
        const char* name;
        bool present;
        const std::string* bytes;
    } outputs[] = {{PACKAGE_LIST_NAME, files.hasList, &files.list},
                   {PACKAGE_START_NAME, files.hasStart, &files.start},
                   {PACKAGE_SCRIPT_PATH, files.hasScript, &files.script}};
    for (const Output& o : outputs) {
        if (!o.present)
            continue;
        const std::string path = Joined(files.dir, o.name);
        if (!fsys::MakeDirs(fsys::Parent(path)) || !fsys::WriteWhole(path, *o.bytes)) {
            error = "cannot write " + fsys::ToUtf8(path);
            return false;
        }
    }
    for (const PackageCopy& copy : files.copies) {
        fsys::Resolved target;
        if (!fsys::ResolveBelow(files.dir, PackageCopyPath(copy.scriptPath), target) ||
            target.outside || target.absolute) {
            error = "the package copy of '" + ShowText(copy.scriptPath) +
                    "' has no place in the game folder";
            return false;
        }
        std::string bytes;
        if (!fsys::ReadWhole(copy.source, bytes)) {
            error = "cannot read " + fsys::ToUtf8(copy.source);
            return false;
        }
        if (!fsys::MakeDirs(fsys::Parent(target.path)) ||
            !fsys::WriteWhole(target.path, bytes)) {
            error = "cannot write " + fsys::ToUtf8(target.path);
            return false;
        }
    }
    return true;
}
