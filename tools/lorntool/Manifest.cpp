/*
 * Checks a game folder's package manifest and launcher.exe, and reports each problem as a finding.
 * TrustedFiles gathers the files the launcher uses with administrator's rights: the component
 * list, start file, deployment script, each component's installer and the files the script's
 * records copy or register, each once by its place key. CompareFiles holds the manifest's entries
 * against the folder and against that set; CheckManifest then compares the launcher's stamp with
 * the SHA-256 of the manifest's bytes. CheckLauncherToStamp tries stamping a launcher before a
 * build places it.
 */
#include "tools/lorntool/Manifest.h"

#include <functional>
#include <set>
#include <unordered_map>

#include "base/Sha256.h"
#include "deploy/PackageManifest.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/IniLookup.h"
#include "tools/lorntool/LauncherStamp.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/WinCase.h"

// The most bytes a launcher may have to be read: 64 << 20, that is 64 MiB.
const uint64_t PACKAGE_LAUNCHER_MAX = 64u << 20;

namespace {

// What the launcher does with a package it cannot verify.
const char kTrustsNone[] = "the launcher trusts none of the package's files";
const char kNotTrusted[] = "the launcher does not trust it";
const char kVerifiesNothing[] =
    "it verifies nothing it reads or runs with an administrator's rights";

void Add(std::vector<PackageFinding>& findings, FindingLevel level, const std::string& place,
         const std::string& message) {
    PackageFinding f;
    f.level = level;
    f.place = place;
    f.message = message;
    findings.push_back(f);
}

// The path of a file-copying record, chosen by its typeId; null for every other record type.
const std::string* FileRecordPath(const CDeployAction& action) {
    switch (action.typeId) {
    case ACTION_FILE: return &static_cast<const CFileAction&>(action).path;
    case ACTION_FILE_EX:
    case ACTION_FILE_EX_RAW: return &static_cast<const CFileExAction&>(action).path;
    default: return nullptr;
    }
}

// The lists' installers, as the launcher reads them: [ModuleName]'s keys
// as far as its buffer takes them, each key's first value naming a section
// whose exe is the installer.
void Installers(const PackageFiles& files,
                const std::function<void(int, const GamePlace&, const std::string&)>& add) {
    const IniDoc parsed = ParseIni(files.list);
    const IniLookup doc(parsed);
    const IniSection* module = doc.Find("ModuleName");
    if (!module)
        return;
    // Bytes of the key-name list in the launcher's buffer: each name and its NUL, plus the closing
    // NUL. With names "A" and "Bc", used goes 1, 3, 6; the key that passes INI_BUFFER_BYTES (2048)
    // and all after it are not read.
    size_t used = 1;  // the list's final NUL
    int index = 0;
    for (const IniKey& key : module->keys) {
        // An empty name takes neither room nor an index.
        if (key.name.empty())
            continue;
        used += key.name.size() + 1;
        if (used > INI_BUFFER_BYTES)
            break;
        ++index;
        // Looking the name up again makes a repeated key name give its first key's value, cut to
        // INI_VALUE_MAX bytes as the launcher's read cuts it.
        const IniKey* named = doc.FindKey("ModuleName", key.name);
        const std::string section = named ? named->value.substr(0, INI_VALUE_MAX) : std::string();
        const IniKey* exe = section.empty() ? nullptr : doc.FindKey(section, "exe");
        // A component without a section or an exe is skipped but keeps its index.
        if (!exe || exe->value.empty())
            continue;
        GamePlace place;
        add(PlaceInGame(files.dir, exe->value.substr(0, INI_VALUE_MAX), place), place,
            "component " + std::to_string(index) + "'s installer");
    }
}

// A file of the folder as findings name it: the folder, then the path
// below it with '/' between the names.
std::string Shown(const std::string& dir, const std::string& path) {
    const std::string base = fsys::Folder(dir) + fsys::kSep;
    // The folder prefix comes off only when path begins with it and a separator; any other path is
    // kept whole.
    std::string below = path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
    below = fsys::ToUtf8(below);
    for (char& c : below) {
        if (c == fsys::kSep)
            c = '/';
    }
    return fsys::ToUtf8(fsys::Folder(dir)) + "/" + below;
}

// launcher.exe of the folder, read: false when there is none (or only a
// link out of the folder), or it cannot be read (said in findings).
bool ReadLauncher(const std::string& dir, const std::string& shown, std::string& bytes,
                  std::vector<PackageFinding>& findings) {
    GamePlace place;
    // A launcher that is absent, not a plain file, or not placed inside the folder gives false
    // without a finding.
    if (PlaceInGame(dir, PACKAGE_LAUNCHER_NAME, place) != PLACE_INSIDE ||
        PresentAt(dir, place) != PRESENT_FILE)
        return false;
    std::string reason;
    if (fsys::ReadRegular(place.path, PACKAGE_LAUNCHER_MAX, bytes, reason) == fsys::READ_OK)
        return true;
    Add(findings, FINDING_WARNING, shown,
        "cannot be read (" + reason + "): lorntool cannot tell whether it is stamped");
    return false;
}

// The folder's files against the manifest's entries.
void CompareFiles(const PackageFiles& files, const std::vector<ManifestEntry>& entries,
                  const std::string& manifestPlace, std::vector<PackageFinding>& findings) {
    // Place key to entry index, so two paths that reach one file meet as a repeat, and the
    // trusted-file pass finds entries by key.
    std::unordered_map<std::string, size_t> listed;  // place key to entry
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& e = entries[i];
        const std::string at = manifestPlace + ":" + std::to_string(i + 2);
        const std::string head = "'" + ShowText(e.path) + "' ";
        auto error = [&](const std::string& message) {
            Add(findings, FINDING_ERROR, at, head + message);
        };
        GamePlace place;
        if (PlaceInGame(files.dir, e.path, place) != PLACE_INSIDE) {
            error(DescribePlace(place, false));
            continue;
        }
        // A repeat names the line of the first entry, whose index listed keeps.
        if (!listed.emplace(place.key, i).second) {
            error("is listed again: Windows takes it for the file of line " +
                  std::to_string(listed[place.key] + 2));
            continue;
        }
        const std::string shown = " (" + fsys::ToUtf8(place.path) + ")";
        // Only a present plain file is hashed; every other state is an error.
        switch (PresentAt(files.dir, place)) {
        case PRESENT_NONE: error("is listed, but the folder does not hold it" + shown); continue;
        case PRESENT_OTHER: error("is no file" + shown); continue;
        case PRESENT_LEAVES:
            error("is a link leading out of the game folder" + shown + ": " + kNotTrusted);
            continue;
        default: break;
        }
        std::string sha256, reason;
        uint64_t size = 0;
        // Read failure, size and digest are checked in that order, so each entry gets at most one
        // error here.
        if (fsys::HashRegular(place.path, sha256, size, reason) != fsys::READ_OK)
            error("cannot be read" + shown + ": " + reason);
        else if (size != e.size)
            error("is " + std::to_string(size) + " bytes, and the manifest lists " +
                  std::to_string(e.size) + ": " + kNotTrusted);
        else if (sha256 != e.sha256)
            error("holds other bytes than the manifest lists (SHA-256 " + sha256 + ", listed " +
                  e.sha256 + "): " + kNotTrusted);
    }
    std::set<size_t> used;
    // A trusted file the manifest lists marks that entry used; an unlisted one is an error only
    // when it exists as a file.
    for (const TrustedFile& t : TrustedFiles(files)) {
        const auto found = listed.find(t.place.key);
        if (found != listed.end()) {
            used.insert(found->second);
            continue;
        }
        if (PresentAt(files.dir, t.place) == PRESENT_FILE)
            Add(findings, FINDING_ERROR, Shown(files.dir, t.place.path),
                "the manifest does not list " + t.what + " '" + ShowText(t.path) +
                    "', which the launcher uses with an administrator's rights: " + kNotTrusted);
    }
    // Unused entries get a note, including those rejected as outside or repeated, since they never
    // entered listed under their own index.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!used.count(i))
            Add(findings, FINDING_NOTE, manifestPlace + ":" + std::to_string(i + 2),
                "'" + ShowText(entries[i].path) +
                    "' is listed, but the launcher does not use it with rights");
    }
}

}  // namespace

std::vector<TrustedFile> TrustedFiles(const PackageFiles& files) {
    std::vector<TrustedFile> out;
    // Seeding with the manifest's own folded path keeps the manifest out; a place joins once, only
    // when it lies inside, and keeps its first description.
    std::set<std::string> keys = {FoldGbkName(PACKAGE_MANIFEST_PATH)};
    auto add = [&](int kind, const GamePlace& place, const std::string& what) {
        if (kind == PLACE_INSIDE && keys.insert(place.key).second)
            out.push_back({place.shown, place, what});
    };
    const struct {
        const char* name;
        const char* what;
    } own[] = {{PACKAGE_LIST_NAME, "the component list"},
               {PACKAGE_START_NAME, "the game's start file"},
               {PACKAGE_SCRIPT_PATH, "the deployment script"}};
    // Order of the list: the three own files, then installers, then records in script order.
    for (const auto& o : own) {
        GamePlace place;
        add(PlaceInGame(files.dir, o.name, place), place, o.what);
    }
    if (files.hasList)
        Installers(files, add);
    if (!files.hasScript)
        return out;
    ScriptScan scan;
    ScanScript(reinterpret_cast<const unsigned char*>(files.script.data()), files.script.size(),
               scan);
    // A script that does not load adds no records; the files found so far are returned.
    if (!scan.loads)
        return out;
    for (size_t i = 0; i < scan.records.size(); ++i) {
        const CDeployAction* action = scan.records[i].action.get();
        if (!action)
            continue;
        const std::string record = "record " + std::to_string(i);
        const std::string* path = FileRecordPath(*action);
        if (path && !path->empty()) {
            GamePlace place;
            // A copy record's path is placed with PlaceOfCopy rather than PlaceInGame.
            add(PlaceOfCopy(files.dir, *path, place), place, record + "'s package copy");
        }
        for (const FolderFile& file : RegisteredFolderFiles(*action)) {
            GamePlace place;
            // A field named "program" is described as a program, any other field as a library.
            const bool program = std::string(file.field) == "program";
            add(PlaceInGame(files.dir, file.path, place), place,
                record + (program ? "'s program" : "'s library"));
        }
    }
    return out;
}

void CheckManifest(const PackageFiles& files, std::vector<PackageFinding>& findings) {
    const std::string base = fsys::ToUtf8(fsys::Folder(files.dir)) + "/";
    const std::string manifestPlace =
        base + PACKAGE_FOLDER + "/" + PACKAGE_MANIFEST_NAME;
    const std::string launcherPlace = base + PACKAGE_LAUNCHER_NAME;
    std::string digest;
    if (files.hasManifest) {
        // The digest covers the manifest's raw bytes and is taken even when they fail to parse, so
        // the stamp is compared against exactly these bytes.
        digest = Sha256Hex(files.manifest.data(), files.manifest.size());
        std::vector<ManifestEntry> entries;
        int line = 0;
        std::string reason;
        // A manifest that does not parse gives one error at the line ParseManifest reports, and no
        // entry is compared.
        if (ParseManifest(files.manifest, entries, &line, &reason))
            CompareFiles(files, entries, manifestPlace, findings);
        else
            Add(findings, FINDING_ERROR, manifestPlace + ":" + std::to_string(line),
                "no valid manifest: " + reason + ": " + kTrustsNone);
    }
    std::string bytes;
    if (!ReadLauncher(files.dir, launcherPlace, bytes, findings))
        return;
    LauncherImage image;
    const std::string name = PACKAGE_LAUNCHER_NAME;
    // Malformed and non-PE launchers end the check here; the other kinds go on to the signature
    // note below.
    switch (InspectLauncher(bytes, image)) {
    case LAUNCHER_MALFORMED:
        Add(findings, FINDING_ERROR, launcherPlace,
            name + "'s stamp cannot be read: " + image.reason);
        return;
    case LAUNCHER_NOT_PE:
        Add(findings, FINDING_WARNING, launcherPlace,
            name + " is no Windows program (no PE headers): " + kVerifiesNothing);
        return;
    case LAUNCHER_NO_STAMP:
        Add(findings, FINDING_WARNING, launcherPlace,
            name + " has no stamp resource (a launcher older than the package manifest): " +
                kVerifiesNothing);
        break;
    default:
        // An empty stamp is tested first, then a missing manifest, whose digest stays empty, then
        // a differing digest; only a matching stamp is a note.
        if (image.stamp == STAMP_EMPTY)
            Add(findings, FINDING_WARNING, launcherPlace,
                name + " is not stamped: " + kVerifiesNothing +
                    " (lorntool build stamps the launcher it places)");
        else if (!files.hasManifest)
            Add(findings, FINDING_ERROR, manifestPlace,
                "no manifest, but " + name + " is stamped: " + kTrustsNone);
        else if (image.stampSha256 != digest)
            Add(findings, FINDING_ERROR, launcherPlace,
                name + " is stamped with SHA-256 " + image.stampSha256 +
                    ", and the manifest's is " + digest + ": " + kTrustsNone);
        else
            Add(findings, FINDING_NOTE, launcherPlace,
                name + " is stamped with the manifest's SHA-256 (" + digest + ")");
        break;
    }
    Add(findings, FINDING_NOTE, launcherPlace,
        image.Signed() ? name + " is signed (lorntool does not verify the signature)"
                       : name + " is not signed: sign it after the build (scripts/sign.sh)");
}

void CheckLauncherToStamp(const std::string& source, const std::string& place,
                          std::vector<PackageFinding>& findings) {
    std::string bytes, reason;
    // One that cannot be read is the write's to report.
    if (fsys::ReadRegular(source, PACKAGE_LAUNCHER_MAX, bytes, reason) != fsys::READ_OK)
        return;
    const std::string name = std::string(PACKAGE_LAUNCHER_NAME) + " (" + fsys::ToUtf8(source) + ")";
    LauncherImage image;
    switch (InspectLauncher(bytes, image)) {
    case LAUNCHER_MALFORMED:
        Add(findings, FINDING_ERROR, place,
            name + ": its stamp cannot be filled in: " + image.reason);
        break;
    case LAUNCHER_NOT_PE:
        Add(findings, FINDING_WARNING, place,
            name + " is no Windows program (no PE headers): it is placed as it is, and " +
                kVerifiesNothing);
        break;
    case LAUNCHER_NO_STAMP:
        Add(findings, FINDING_WARNING, place,
            name + " has no stamp resource (a launcher older than the package manifest): it "
                   "is placed unstamped, and " + kVerifiesNothing);
        break;
    default: {
        // Its digest is not known yet: any stamp shows whether one can be
        // filled in.
        StampOutcome outcome;
        // 64 'f' digits are a well-formed digest; StampLauncher edits only the bytes read here,
        // never the source file, and only its failure or a dropped signature is reported.
        if (!StampLauncher(bytes, std::string(64, 'f'), outcome, reason))
            Add(findings, FINDING_ERROR, place, name + ": its stamp cannot be filled in: " + reason);
        else if (outcome.signatureRemoved)
            Add(findings, FINDING_WARNING, place,
                name + " is signed: the build removes the signature, since the stamp changes "
                       "the file; sign the placed launcher after the build (scripts/sign.sh)");
        break;
    }
    }
}
