/*
 * Checks a game package folder against what the launcher will do with it, and writes a built
 * package into it. ReadPackage loads the component list, Start.ini, the deployment script and the
 * manifest into PackageFiles, and CheckPackage runs a Checker over them. The Checker appends
 * findings, each with a level and a place, and CheckPackage reduces them to one status. Separate
 * passes walk the folder for names Windows folds together, leftover build files, names GBK cannot
 * hold and files no part of the project accounts for. WritePackage queues the settings files and
 * copies in an OutputSet, then a manifest made from the digests of what was written, then the
 * launcher stamped with that manifest's digest, and commits them all or none.
 */
#include "tools/lorntool/Package.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "base/Gbk.h"
#include "base/Sha256.h"
#include "base/Unicode.h"
#include "deploy/PackageManifest.h"
#include "config/IniText.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/IniLookup.h"
#include "tools/lorntool/LauncherStamp.h"
#include "tools/lorntool/Manifest.h"
#include "tools/lorntool/MsiFile.h"
#include "tools/lorntool/OutputSet.h"
#include "tools/lorntool/PeFile.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/WinCase.h"

// Most bytes read of the deployment script (the largest signed 32-bit value); the other settings
// files are capped at 16 << 20 = 16777216 bytes.
const uint64_t PACKAGE_SCRIPT_MAX = 0x7FFFFFFF;
const uint64_t PACKAGE_SETTINGS_MAX = 16u << 20;

namespace {

const char kModuleSection[] = "ModuleName";
const char kNameSection[] = "ChineseName";
const char kOptionSection[] = "Option";
// The keys the launcher reads in a component's section: any other key there gets a warning, and
// each of these has its length checked.
const char* const kComponentKeys[] = {"type", "path", "exe", "parameter"};
const char* const kStartKeys[] = {"exe", "cmd"};

// Runs every package check over one PackageFiles, appending to the caller's findings vector in the
// order Run calls the checks. package_ carries the folder and the keys of planned copies to the
// script check, and FolderPath uses the same keys to treat a file the build will copy as present.
class Checker {
public:
    Checker(const PackageFiles& files, const PackagePlaces& places,
            std::vector<PackageFinding>& findings)
        : files_(files), places_(places), findings_(findings) {
        package_.dir = files.dir;
        // Planned keys come from the copies, so a path naming a file the build will copy passes
        // even when the folder lacks it now.
        for (const PackageCopy& copy : files.copies)
            package_.planned.insert(copy.key);
    }

    // A project build places and stamps the launcher itself, so only then is the launcher to place
    // checked; a plain folder gets its existing manifest checked instead.
    void Run() {
        CheckList();
        CheckStart();
        CheckScriptPart();
        CheckLauncher();
        if (places_.project)
            CheckLauncherToPlace();
        else
            CheckManifest(files_, findings_);
    }

private:
    // Appends one finding; the vector is shared with the caller and is never cleared here.
    void Add(FindingLevel level, const std::string& place, const std::string& message) {
        PackageFinding f;
        f.level = level;
        f.place = place;
        f.message = message;
        findings_.push_back(f);
    }
    // places_ turns a line into a place; FolderPlaces gives the bare file name for a line of 0 or
    // less.
    void List(FindingLevel level, int line, const std::string& message) {
        Add(level, places_.list(line), message);
    }
    void Start(FindingLevel level, int line, const std::string& message) {
        Add(level, places_.start(line), message);
    }

    // A value the launcher reads into its buffer: an error when it is cut.
    void Length(bool list, const IniKey* key, const std::string& what) {
        // A missing key or a value of at most INI_VALUE_MAX bytes yields no finding.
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
        // Routes a finding to the list's places or Start.ini's, by the list flag.
        auto report = [&](FindingLevel level, const std::string& message) {
            if (list)
                List(level, line, message);
            else
                Start(level, line, message);
        };
        GamePlace place;
        // Outside the game folder is only a warning; any other kind that is not inside is an
        // error, and no presence test follows either way.
        const int kind = PlaceInGame(files_.dir, text, place);
        const std::string head = what + " '" + ShowText(text) + "' ";
        if (kind != PLACE_INSIDE) {
            report(kind == PLACE_OUTSIDE ? FINDING_WARNING : FINDING_ERROR,
                   head + DescribePlace(place, false));
            return;
        }
        // A file the build will copy to this place counts as present, whatever the folder holds
        // now.
        if (package_.planned.count(place.key))
            return;
        const std::string shown = " (" + fsys::ToUtf8(place.path) + ")";
        // A regular file (or any other state) gives no finding.
        switch (PresentAt(files_.dir, place)) {
        case PRESENT_NONE: report(FINDING_WARNING, head + "is not in the folder" + shown + missing); break;
        case PRESENT_OTHER: report(FINDING_WARNING, head + "is no file" + shown + missing); break;
        case PRESENT_LEAVES:
            report(FINDING_WARNING, head + "is a link leading out of the game folder" + shown +
                                        missing);
            break;
        default: break;
        }
    }

    void CheckList() {
        if (!files_.hasList) {
            List(FINDING_ERROR, 0, "no component list: the launcher shows its error text and "
                                   "starts nothing");
            return;
        }
        // doc finds sections and keys by name; parsed keeps every section in file order,
        // duplicates included.
        const IniDoc parsed = ParseIni(files_.list);
        const IniLookup doc(parsed);
        for (int line : parsed.strayLines)
            List(FINDING_NOTE, line, "neither a section nor a key: the launcher reads nothing "
                                     "of this line");
        std::set<std::string> seen;
        for (const IniSection& s : parsed.sections) {
            // Names compare in lower case, so [Foo] after [foo] is a second section.
            if (!seen.insert(LowerAscii(s.name)).second)
                List(FINDING_WARNING, s.line, "a second [" + ShowText(s.name) +
                                                  "]: the launcher reads only the first");
        }
        const IniSection* module = doc.Find(kModuleSection);
        std::set<std::string> listed;  // lowered section names that a key names
        if (!module) {
            List(FINDING_NOTE, 0, "no [ModuleName]: the launcher checks no component");
        } else {
            // The launcher gets the key names as NUL-separated strings in one buffer: each name
            // costs its size plus 1. With names "a" and "bc", used goes 1, 3, 6, and the first
            // name that takes it past INI_BUFFER_BYTES stops the loop.
            size_t used = 1;  // the list's final NUL
            int index = 0;
            for (size_t k = 0; k < module->keys.size(); ++k) {
                const IniKey& key = module->keys[k];
                // An empty name is skipped; it neither costs buffer bytes nor takes an index.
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
                // Components are numbered from 1, counting only the names that fit.
                ++index;
                CheckComponent(doc, *module, key, index, listed);
            }
        }
        for (const IniSection& s : parsed.sections) {
            // Skips the two known sections, any section a key listed, and every later duplicate
            // (Find returns the first of a name), which the duplicate check above already
            // reported.
            if (SameName(s.name, kModuleSection) || SameName(s.name, kNameSection) ||
                listed.count(LowerAscii(s.name)) || doc.Find(s.name) != &s)
                continue;
            // The launcher's own options: Log=1 asks for the launch log.
            if (SameName(s.name, kOptionSection)) {
                for (const IniKey& key : s.keys) {
                    if (!SameName(key.name, "Log"))
                        List(FINDING_NOTE, key.line,
                             "[Option] of lornRun.ini: the launcher reads only Log, not '" +
                                 ShowText(key.name) + "'");
                }
                continue;
            }
            List(FINDING_WARNING, s.line, "no key of [ModuleName] names [" + ShowText(s.name) +
                                              "]: the launcher never checks this component");
        }
        // A display name whose key is no listed section is never read.
        if (const IniSection* names = doc.Find(kNameSection)) {
            for (const IniKey& key : names->keys) {
                if (!listed.count(LowerAscii(key.name)))
                    List(FINDING_WARNING, key.line,
                         "display name of '" + ShowText(key.name) +
                             "', which is no listed component's section: the launcher never "
                             "reads it");
            }
        }
    }

    // Checks one listed component: its section, its keys, its display name, type, path and
    // installer. listed gains the lowered section name, so a section named by several keys is
    // judged only once.
    void CheckComponent(const IniLookup& doc, const IniSection& module, const IniKey& key, int index,
                        std::set<std::string>& listed) {
        // GetString finds the first key of the name.
        const IniKey* named = nullptr;
        // key is itself one of module.keys, so named is never null; it is the first key of that
        // name, which may lie before key.
        for (const IniKey& k : module.keys) {
            if (!named && SameName(k.name, key.name))
                named = &k;
        }
        const std::string who = "component " + std::to_string(index) + " (" +
                                ShowText(key.name) + "=" + ShowText(named->value) + ")";
        Length(true, named, who + ": the section name");
        // The launcher reads the section name cut to INI_VALUE_MAX bytes, so the lookups below use
        // the cut name.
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
        const bool first = listed.insert(LowerAscii(section->name)).second;
        // Looked up before the first-listing test but used only after it.
        const IniKey* type = doc.FindKey(sectionName, "type");
        const IniKey* exe = doc.FindKey(sectionName, "exe");
        if (first) {
            for (const char* name : kComponentKeys)
                Length(true, doc.FindKey(sectionName, name), who + ": " + name);
            // Each unread key name is reported once per section, compared in lower case.
            std::set<std::string> reported;
            for (const IniKey& k : section->keys) {
                bool read = false;
                for (const char* name : kComponentKeys)
                    read = read || SameName(k.name, name);
                if (!read && reported.insert(LowerAscii(k.name)).second)
                    List(FINDING_WARNING, k.line, who + ": the launcher does not read key '" +
                                                      ShowText(k.name) + "'");
            }
            // The display name is the key in [ChineseName] named after the component's section.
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
        // Any other type, an empty one included, is an error; typed repeats the test so the path
        // checks run only for the two types.
        if (!SameName(typeText, "regread") && !SameName(typeText, "filefind")) {
            List(FINDING_ERROR, type ? type->line : section->line,
                 who + ": type '" + ShowText(typeText) +
                     "' is neither regread nor filefind: the launcher skips the component");
        }
        const IniKey* path = doc.FindKey(sectionName, "path");
        const bool typed = SameName(typeText, "regread") || SameName(typeText, "filefind");
        // With a typed component and a path key, path is non-null in the else branch, so
        // path->value is reached only when a path exists.
        if (typed && (!path || path->value.empty()))
            List(FINDING_ERROR, path ? path->line : section->line,
                 who + ": no path: the launcher finds the component installed at every start "
                       "and never runs its installer");
        else if (typed && path->value.find('%') != std::string::npos)
            List(FINDING_WARNING, path->line,
                 who + ": path '" + ShowText(path->value) +
                     "' holds '%': the launcher fills in no macros in a component's path");
        if (SameName(typeText, "regread") && path && StartsWithHive(path->value))
            List(FINDING_WARNING, path->line,
                 who + ": path '" + ShowText(path->value) +
                     "' starts with a hive name: the launcher looks below HKEY_LOCAL_MACHINE "
                     "already, so it never finds the key and runs the installer at every start");
        const std::string exeText = exe ? exe->value : std::string();
        // An installer path is checked like the game's: it must lie in the game folder and exist
        // there or be planned, and an .msi is also checked for its platform.
        if (exeText.empty()) {
            List(FINDING_WARNING, exe ? exe->line : section->line,
                 who + ": no installer (exe): a missing component cannot be installed");
        } else {
            FolderPath(true, exe->line, who + ": installer", exeText,
                       ": the launcher skips the component without testing it");
            InstallerPlatform(exe->line, who, exeText);
        }
    }

    // Checks Start.ini: only the first [Option] is read, and its exe names the game below the
    // folder.
    void CheckStart() {
        if (!files_.hasStart) {
            Start(FINDING_ERROR, 0,
                  places_.project ? "no [game]: the package gets no Start.ini, and the launcher "
                                    "starts no game (the shell opens the game folder instead)"
                                  : "no Start.ini: the launcher starts no game (the shell "
                                    "opens the game folder instead)");
            return;
        }
        const IniDoc doc = ParseIni(files_.start);
        for (int line : doc.strayLines)
            Start(FINDING_NOTE, line, "neither a section nor a key: the launcher reads nothing "
                                      "of this line");
        // option is the first [Option]; every other section, a later [Option] too, is warned
        // about.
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
                    reported.insert(LowerAscii(k.name)).second)
                    Start(FINDING_WARNING, k.line,
                          "the launcher does not read key '" + ShowText(k.name) + "'");
            }
        }
        const IniKey* exe = doc.FindKey(kOptionSection, "exe");
        // The lengths of exe and cmd are checked, though only exe is tested further.
        for (const char* name : kStartKeys)
            Length(false, doc.FindKey(kOptionSection, name), std::string("the game's ") + name);
        if (!exe || exe->value.empty()) {
            // The line falls back from the exe key to the [Option] header to 0 (the file itself).
            Start(FINDING_ERROR, exe ? exe->line : option ? option->line : 0,
                  "no game: [Option] has no exe, and the launcher has the shell open the game "
                  "folder instead");
            return;
        }
        FolderPath(false, exe->line, "the game", exe->value, ": the launcher starts nothing");
    }

    // Runs the script checker over the raw script bytes, with package_ so copies the build plans
    // count as present, and maps each finding's record and field to a place.
    void CheckScriptPart() {
        if (!files_.hasScript) {
            Add(FINDING_NOTE, places_.script(-1, ""), "no deployment script: the launcher deploys "
                                                      "nothing");
            return;
        }
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(files_.script.data());
        std::vector<Finding> findings;
        CheckScript(bytes, files_.script.size(), &package_, findings);
        for (const Finding& f : findings)
            Add(f.level, places_.script(f.record, f.field), FindingText(f, !places_.project));
    }

    // The file at a place of the game folder as the build copies it there
    // or the folder holds it; empty when there is none.
    std::string FileAt(const GamePlace& place) const {
        // A planned copy wins over the folder's file; the copy's source is the file read.
        for (const PackageCopy& copy : files_.copies) {
            if (copy.key == place.key)
                return copy.source;
        }
        return PresentAt(files_.dir, place) == PRESENT_FILE ? place.path : std::string();
    }

    // A Windows Installer package the 32-bit launcher cannot install on a
    // 32-bit Windows, by its Template summary property.
    void InstallerPlatform(int line, const std::string& who, const std::string& exe) {
        // Only an installer inside the folder whose name ends in .msi, in any case, is examined:
        // "a.MSI" has size 5 and its last 4 bytes ".MSI" match.
        GamePlace place;
        if (PlaceInGame(files_.dir, exe, place) != PLACE_INSIDE ||
            !SameName(exe.substr(exe.size() > 4 ? exe.size() - 4 : 0), ".msi"))
            return;
        const std::string path = FileAt(place);
        std::string text;
        // No file, an unreadable Template, or one MsiFor32Bit accepts, gives no finding.
        if (path.empty() || !MsiTemplate(path, text) || MsiFor32Bit(text))
            return;
        // The platform shown is the Template up to its first ';': "x64;1033" shows "x64".
        List(FINDING_WARNING, line,
             who + ": installer '" + ShowText(exe) + "' is a Windows Installer package for " +
                 ShowText(text.substr(0, text.find(';'))) + " (Template '" + ShowText(text) +
                 "'): a 32-bit Windows cannot install it, and the players' launcher is 32-bit");
    }

    // launcher.exe as the build copies it or the folder holds it: the
    // players get the 32-bit launcher, never the x86-64 test twin.
    void CheckLauncher() {
        // The loop does not stop, so the last launcher copy is the one examined.
        std::string path;
        for (const PackageCopy& copy : files_.copies) {
            if (copy.kind == COPY_LAUNCHER)
                path = copy.source;
        }
        GamePlace place;
        if (path.empty() && PlaceInGame(files_.dir, PACKAGE_LAUNCHER_NAME, place) == PLACE_INSIDE &&
            PresentAt(files_.dir, place) == PRESENT_FILE)
            path = place.path;
        // A machine of 0 (no file or no readable type) and i386 give no finding.
        const uint16_t machine = path.empty() ? 0 : PeMachine(path);
        if (!machine || machine == PE_MACHINE_I386)
            return;
        // In a project the finding is placed on the script's place; otherwise on the launcher in
        // the folder.
        Add(FINDING_WARNING,
            places_.project ? places_.script(-1, "") : fsys::ToUtf8(files_.dir) + "/" +
                                                           PACKAGE_LAUNCHER_NAME,
            std::string(PACKAGE_LAUNCHER_NAME) + " is a program for " + DescribeMachine(machine) +
                ", not the 32-bit launcher (i386) players get: it runs only on 64-bit Windows, "
                "in the 64-bit registry view and System32");
    }

    // The launcher a build places and stamps. One the folder holds that the
    // build does not place keeps its stamp, which the new manifest does not
    // match.
    void CheckLauncherToPlace() {
        // The first launcher copy is checked for whether it can be stamped, and the check stops
        // there.
        const std::string at = places_.script(-1, "");
        for (const PackageCopy& copy : files_.copies) {
            if (copy.kind == COPY_LAUNCHER) {
                CheckLauncherToStamp(copy.source, at, findings_);
                return;
            }
        }
        GamePlace place;
        // Any entry at the launcher's place, not only a file, gets the warning when the build
        // places none.
        if (PlaceInGame(files_.dir, PACKAGE_LAUNCHER_NAME, place) == PLACE_INSIDE &&
            PresentAt(files_.dir, place) != PRESENT_NONE)
            Add(FINDING_WARNING, at,
                std::string(PACKAGE_LAUNCHER_NAME) + " of " + fsys::ToUtf8(files_.dir) +
                    " is not the project's: the build does not stamp it with the new manifest's "
                    "SHA-256 (name it in [launcher] source, or with --launcher)");
    }

    const PackageFiles& files_;
    const PackagePlaces& places_;
    std::vector<PackageFinding>& findings_;
    PackageLookup package_;
};

}  // namespace

// Record copies resolve their target through PlaceOfCopy; every other kind names a place in the
// game folder directly.
int PlaceOfPackageCopy(const std::string& dir, const PackageCopy& copy, GamePlace& place) {
    return copy.kind == COPY_RECORD ? PlaceOfCopy(dir, copy.target, place)
                                    : PlaceInGame(dir, copy.target, place);
}

// Returns CHECK_USAGE when dir is no folder or one of the four files cannot be read; a file that
// is simply absent only leaves its present flag false.
int ReadPackage(const std::string& dir, PackageFiles& files, std::string& error) {
    if (!fsys::IsDir(dir)) {
        error = "lorntool: " + fsys::ToUtf8(dir) + " is no folder";
        return CHECK_USAGE;
    }
    // Reset first, so nothing of an earlier read survives a failure part way.
    files = PackageFiles();
    files.dir = fsys::Folder(dir);
    const struct {
        const char* name;
        uint64_t maxBytes;
        bool* present;
        std::string* bytes;
    } parts[] = {{PACKAGE_LIST_NAME, PACKAGE_SETTINGS_MAX, &files.hasList, &files.list},
                 {PACKAGE_START_NAME, PACKAGE_SETTINGS_MAX, &files.hasStart, &files.start},
                 {PACKAGE_SCRIPT_PATH, PACKAGE_SCRIPT_MAX, &files.hasScript, &files.script},
                 {PACKAGE_MANIFEST_PATH, PACKAGE_SETTINGS_MAX, &files.hasManifest,
                  &files.manifest}};
    for (const auto& part : parts) {
        GamePlace place;
        PlaceInGame(files.dir, part.name, place);
        std::string reason;
        // Starts as a failure so the link case below, which reads nothing, is reported as one.
        int status = fsys::READ_FAILED;
        if (PresentAt(files.dir, place) == PRESENT_LEAVES)
            reason = "a link leading out of the game folder, which lorntool does not follow";
        else
            status = fsys::ReadRegular(place.path, part.maxBytes, *part.bytes, reason);
        if (status == fsys::READ_FAILED) {
            error = "lorntool: cannot read " + fsys::ToUtf8(place.path) + ": " + reason;
            return CHECK_USAGE;
        }
        *part.present = status == fsys::READ_OK;
    }
    return CHECK_CLEAN;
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
    places.script = [base](int, const std::string&) {
        return base + PACKAGE_FOLDER + "/reg.lorn";
    };
    return places;
}

// The status covers every finding in the vector, those the caller put there before too: any error
// gives CHECK_INVALID, otherwise any warning CHECK_WARNINGS.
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

namespace {

// Warns about each name below path that strict GBK conversion rejects, naming the code point it
// reports; such a folder is not descended into.
void CheckNamesBelow(const std::string& path, const std::string& shown,
                     std::vector<PackageFinding>& findings) {
    for (const std::string& name : fsys::ListDir(path)) {
        const std::string below = path + fsys::kSep + name;
        std::string gbk;
        uint32_t bad = 0;
        if (!GbkFromUtf8Strict(fsys::ToUtf8(name), gbk, &bad)) {
            PackageFinding finding;
            finding.level = FINDING_WARNING;
            finding.place = shown + "/" + fsys::ToUtf8(name);
            finding.message = "the name holds " + DescribeCodePoint(bad) +
                              ", which GBK lacks: no path of the script (GBK text) can name "
                              "it, so the launcher never copies it";
            findings.push_back(finding);
        } else if (fsys::EntryAt(below) == fsys::ENTRY_DIR) {
            CheckNamesBelow(below, shown + "/" + fsys::ToUtf8(name), findings);
        }
    }
}

// The names a build gives a file before it is renamed into place, and a
// replaced file until the build is done (OutputSet).
bool IsLeftover(const std::string& name) {
    // Matches ".lorntool-" and a ".tmp" or ".old" ending with at least one byte between:
    // ".lorntool-a.tmp" (15 bytes) matches, ".lorntool-.tmp" (14) does not.
    const size_t n = name.size();
    return name.compare(0, 10, ".lorntool-") == 0 && n > 14 &&
           (name.compare(n - 4, 4, ".tmp") == 0 || name.compare(n - 4, 4, ".old") == 0);
}

// Names are sorted first, so of two that fold to one key the lesser is named first; each further
// twin is an error, and leftovers are warned about at any depth.
void CheckTwinsBelow(const std::string& path, const std::string& shown,
                     std::vector<PackageFinding>& findings) {
    std::vector<std::string> names = fsys::ListDir(path);
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> folded;  // key to the first name
    for (const std::string& name : names) {
        const std::string utf8 = fsys::ToUtf8(name);
        const auto known = folded.emplace(FoldUtf8Name(utf8), utf8);
        if (!known.second) {
            PackageFinding finding;
            finding.level = FINDING_ERROR;
            finding.place = shown;
            finding.message = "'" + known.first->second + "' and '" + utf8 +
                              "' are one file on Windows: the player gets only one of them";
            findings.push_back(finding);
        }
        const std::string below = path + fsys::kSep + name;
        if (IsLeftover(utf8)) {
            PackageFinding finding;
            finding.level = FINDING_WARNING;
            finding.place = shown + "/" + utf8;
            finding.message = "a temporary file of a build that did not finish: the launcher "
                              "ignores it, but the folder ships it; delete it";
            findings.push_back(finding);
        }
        if (fsys::EntryAt(below) == fsys::ENTRY_DIR)
            CheckTwinsBelow(below, shown + "/" + utf8, findings);
    }
}

// relative is the path below the game folder joined with backslashes and folded, to be compared
// with the accounted keys; folders are descended into and never reported themselves.
void UnaccountedBelow(const std::string& path, const std::string& relative,
                      const std::string& shown, const std::set<std::string>& accounted,
                      std::vector<PackageFinding>& findings) {
    std::vector<std::string> names = fsys::ListDir(path);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string utf8 = fsys::ToUtf8(name);
        const std::string below = relative.empty() ? utf8 : relative + "\\" + utf8;
        const std::string at = path + fsys::kSep + name;
        if (fsys::EntryAt(at) == fsys::ENTRY_DIR) {
            UnaccountedBelow(at, below, shown + "/" + utf8, accounted, findings);
        } else if (!accounted.count(FoldUtf8Name(below)) && !IsLeftover(utf8)) {
            PackageFinding finding;
            finding.level = FINDING_NOTE;
            finding.place = shown + "/" + utf8;
            finding.message = "no part of the project: the build leaves it, and the folder "
                              "ships it as it stands";
            findings.push_back(finding);
        }
    }
}

}  // namespace

void CheckUnaccounted(const PackageFiles& files, std::vector<PackageFinding>& findings) {
    std::set<std::string> accounted;
    // The four settings files always count as part of the project, whether present or not.
    for (const char* name :
         {PACKAGE_LIST_NAME, PACKAGE_START_NAME, PACKAGE_SCRIPT_PATH, PACKAGE_MANIFEST_PATH})
        accounted.insert(FoldGbkName(name));
    for (const PackageCopy& copy : files.copies)
        accounted.insert(copy.key);
    // When the folder is missing nothing is reported.
    if (fsys::EntryAt(files.dir) == fsys::ENTRY_DIR)
        UnaccountedBelow(files.dir, std::string(), fsys::ToUtf8(files.dir), accounted, findings);
}

void CheckNameTwins(const std::string& dir, std::vector<PackageFinding>& findings) {
    CheckTwinsBelow(fsys::Folder(dir), fsys::ToUtf8(fsys::Folder(dir)), findings);
}

// Only names below the package's own folder are checked for GBK.
void CheckMirrorNames(const std::string& dir, std::vector<PackageFinding>& findings) {
    const std::string mirror = fsys::Folder(dir) + fsys::kSep + PACKAGE_FOLDER;
    if (fsys::EntryAt(mirror) == fsys::ENTRY_DIR)
        CheckNamesBelow(mirror, fsys::ToUtf8(fsys::Folder(dir)) + "/" + PACKAGE_FOLDER, findings);
}

// Gives "place: level: message"; any level that is neither error nor warning prints as note.
std::string FormatPackageFinding(const PackageFinding& finding) {
    const char* level = finding.level == FINDING_ERROR     ? "error"
                        : finding.level == FINDING_WARNING ? "warning"
                                                           : "note";
    return finding.place + ": " + level + ": " + finding.message;
}

// Queues every output in an OutputSet in the order the later ones need: settings files and copies,
// then the manifest, then the launcher; nothing is written until Commit. written maps a place key
// to its set index for the manifest's digests.
bool WritePackage(const PackageFiles& files, WriteSummary& summary, std::string& error) {
    summary = WriteSummary();
    OutputSet set(files.dir);
    std::map<std::string, size_t> written;  // place key to the set's entry
    const struct {
        const char* name;
        bool present;
        const std::string* bytes;
    } outputs[] = {{PACKAGE_LIST_NAME, files.hasList, &files.list},
                   {PACKAGE_START_NAME, files.hasStart, &files.start},
                   {PACKAGE_SCRIPT_PATH, files.hasScript, &files.script}};
    for (const auto& o : outputs) {
        if (!o.present)
            continue;
        GamePlace place;
        PlaceInGame(files.dir, o.name, place);
        // The manifest is not among these outputs: it is made below from the others.
        written[place.key] = set.AddBytes(place.path, *o.bytes);
        ++summary.files;
    }
    std::set<std::string> placed;
    const PackageCopy* launcher = nullptr;
    GamePlace launcherPlace;
    for (const PackageCopy& copy : files.copies) {
        GamePlace place;
        // A copy outside the folder fails the whole write before anything is committed.
        if (PlaceOfPackageCopy(files.dir, copy, place) != PLACE_INSIDE) {
            error = "'" + ShowText(copy.target) + "' " + DescribePlace(place, copy.kind == COPY_RECORD);
            return false;
        }
        // Of several copies to one place only the first is queued and counted.
        if (!placed.insert(place.key).second)
            continue;
        ++summary.files;
        ++summary.copies[copy.kind];
        // The launcher goes last: its stamp is the manifest's digest.
        if (copy.kind == COPY_LAUNCHER) {
            launcher = &copy;
            launcherPlace = place;
            continue;
        }
        written[place.key] = set.AddCopy(place.path, copy.source, copy.within);
    }
    // The manifest, once the files it lists are written: of those the set
    // writes, the digests of the bytes written; of the others the folder
    // holds, their own.
    const std::vector<TrustedFile> trusted = TrustedFiles(files);
    std::string digest;
    GamePlace manifestPlace;
    PlaceInGame(files.dir, PACKAGE_MANIFEST_PATH, manifestPlace);
    // Commit calls this after every earlier entry is written, so Sha256Of and SizeOf are set;
    // digest is captured by reference for the launcher's stamp.
    set.AddMade(manifestPlace.path, [&](std::string& bytes, std::string& reason) {
        std::vector<ManifestEntry> entries;
        for (const TrustedFile& t : trusted) {
            ManifestEntry entry;
            entry.path = t.path;
            const auto w = written.find(t.place.key);
            if (w != written.end()) {
                entry.sha256 = set.Sha256Of(w->second);
                entry.size = set.SizeOf(w->second);
            } else if (PresentAt(files.dir, t.place) != PRESENT_FILE) {
                continue;
            } else if (fsys::HashRegular(t.place.path, entry.sha256, entry.size, reason) !=
                       fsys::READ_OK) {
                reason = "cannot read " + fsys::ToUtf8(t.place.path) + ": " + reason;
                return false;
            }
            if (!IsManifestPath(entry.path)) {
                reason = "'" + ShowText(entry.path) + "' cannot be named in the manifest";
                return false;
            }
            entries.push_back(entry);
        }
        bytes = WriteManifest(entries);
        digest = Sha256Hex(bytes.data(), bytes.size());
        return true;
    });
    // The manifest is always written, so it is always counted.
    ++summary.files;
    if (launcher) {
        // Added after the manifest, so the stamp runs once digest holds the new manifest's
        // SHA-256; at most PACKAGE_LAUNCHER_MAX bytes of the source are read.
        set.AddEdited(launcherPlace.path, launcher->source, launcher->within, PACKAGE_LAUNCHER_MAX,
                      [&](std::string& bytes, std::string& reason) {
                          StampOutcome outcome;
                          return StampLauncher(bytes, digest, outcome, reason);
                      });
    }
    // On failure summary keeps its counts, but its flags and bytes stay cleared.
    if (!set.Commit(error))
        return false;
    summary.list = files.hasList;
    summary.start = files.hasStart;
    summary.script = files.hasScript;
    summary.manifest = true;
    summary.bytes = set.Bytes();
    return true;
}

// Writes one line: "<folder>: wrote 3 files, 1200 bytes: <list>, 1 installer"; a kind with a count
// of 1 uses its singular text, with more the count and plural text.
std::string DescribeSummary(const std::string& dir, const WriteSummary& summary) {
    std::string what;
    auto add = [&what](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
    if (summary.list)
        add(PACKAGE_LIST_NAME);
    if (summary.start)
        add(PACKAGE_START_NAME);
    if (summary.script)
        add("reg.lorn");
    if (summary.manifest)
        add(PACKAGE_MANIFEST_NAME);
    const struct {
        int kind;
        const char* one;
        const char* many;
    } kinds[] = {{COPY_RECORD, "1 package copy", " package copies"},
                 {COPY_INSTALLER, "1 installer", " installers"},
                 {COPY_GAME, "the game", " games"},
                 {COPY_CONTENT, "1 game file", " game files"},
                 {COPY_LAUNCHER, PACKAGE_LAUNCHER_NAME, " launchers"}};
    for (const auto& k : kinds) {
        const int n = summary.copies[k.kind];
        if (n == 1)
            add(k.one);
        else if (n > 1)
            add(std::to_string(n) + k.many);
    }
    return fsys::ToUtf8(fsys::Folder(dir)) + ": wrote " + std::to_string(summary.files) +
           (summary.files == 1 ? " file, " : " files, ") + std::to_string(summary.bytes) +
           " bytes" + (what.empty() ? "" : ": " + what);
}
