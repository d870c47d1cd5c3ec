/*
 * Turns a TOML project into a ProjectBuild, and turns a package folder back into such a project.
 * ProjectReader::Run reads the component, game, launcher, content and record tables in that order.
 * Each step adds its copies through Place, which keeps placed_ so that no two sources claim one
 * game-folder key and no file stands where another needs a folder. WriteList and WriteStart then
 * render the list and Start texts, keeping one project line per output line for ProjectPlaces. The
 * first failure sets the error text, and its code ends the run. DumpProject does the reverse,
 * using SourceNamer so that each file gets one source line and the remaining files become
 * [[content]].
 */
#include "tools/lorntool/Project.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>

#include "base/Gbk.h"
#include "base/Unicode.h"
#include "deploy/PackageManifest.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "config/IniText.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"
#include "tools/lorntool/TomlForm.h"
#include "tools/lorntool/WinCase.h"

namespace {

// The keys a [[component]] table may hold; "known:" messages print them in this order.
// kSectionKeys are the keys a dump copies from a component's section; every other key there is
// written as a comment. kGameKeys are what a dump takes from Start.ini's [Option], and
// kGameTableKeys add source for the project's [game].
const char* const kComponentKeys[] = {"key", "name", "display", "type", "path", "exe",
                                      "parameter", "source"};
const char* const kSectionKeys[] = {"type", "path", "exe", "parameter"};
const char* const kGameKeys[] = {"exe", "cmd"};
const char* const kGameTableKeys[] = {"exe", "cmd", "source"};

// One key=value line of the generated list or Start text, with the project line it came from so
// that output lines can be traced back.
struct Setting {
    std::string name;  // INI key
    std::string value; // GBK
    int line = 0;
};

// key defaults to the component's 1-based index. repeat marks a table whose section an earlier
// component already gave: WriteList lists its key under [ModuleName] but writes no second section
// for it.
struct ProjectComponent {
    std::string key, section, display;
    bool hasDisplay = false;
    int line = 0, keyLine = 0, displayLine = 0;
    std::vector<Setting> settings;  // in the project's order
    bool repeat = false;
};

// Joins names with ", ": {"exe", "cmd"} gives "exe, cmd".
std::string Known(const char* const* names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += std::string(i ? ", " : "") + names[i];
    return out;
}

// Keys of a table in the order the file gives them.
std::vector<std::pair<std::string, const toml::node*>> InFileOrder(const toml::table& table) {
    // Iterating the table follows the table's own order, which need not be the file's. Sorting by
    // each node's start line and then column restores the written order, so settings and the first
    // error follow the file.
    std::vector<std::pair<std::string, const toml::node*>> keys;
    for (auto&& [key, node] : table)
        keys.emplace_back(std::string(key.str()), &node);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const auto& x = a.second->source().begin;
        const auto& y = b.second->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return keys;
}

// Renders a region as "line:column", the form used in error texts and in recordPlaces.
std::string LineColumn(const toml::source_region& where) {
    return std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column);
}

// A file the build places, and who asked for it.
struct Placed {
    // An empty source marks one of the files the build writes itself, as Run seeds them. record
    // picks the "package copy" wording when two records clash.
    std::string source;
    std::string who;  // "record 3", "component 2", "the game", ...
    bool record = false;
};

// Reads one project text into build_. Every step returns CHECK_CLEAN, or the code of the first
// failure after setting error_. context_ names the table being read and prefixes each message. The
// reader holds references, so the build, error and options must outlive Run.
class ProjectReader {
public:
    ProjectReader(const std::string& path, const ProjectOptions& options, ProjectBuild& build,
                  std::string& error)
        : path_(path), options_(options), build_(build), error_(error) {}

    int Run(const std::string& text);

private:
    int Fail(const toml::source_region& where, const std::string& reason) {
        // Gives "file:line:column: context: reason", for example "game.toml:4:7: component 2: no
        // type (regread or filefind)". Returning CHECK_INVALID lets each caller pass the result
        // straight up.
        error_ = build_.sourceName + ":" + LineColumn(where) + ": " +
                 (context_.empty() ? "" : context_ + ": ") + reason;
        return CHECK_INVALID;
    }
    int Fail(const toml::node& node, const std::string& reason) {
        return Fail(node.source(), reason);
    }
    // A string of the project as GBK.
    int Text(const toml::node& node, std::string& gbk) {
        const auto* text = node.as_string();
        if (!text)
            return Fail(node, "expected a string");
        // The strict conversion refuses any character GBK lacks, and bad receives its code point
        // for the message.
        uint32_t bad = 0;
        if (!GbkFromUtf8Strict(text->get(), gbk, &bad))
            return Fail(node, "GBK has no character " + DescribeCodePoint(bad));
        return CHECK_CLEAN;
    }
    int Source(const toml::node& node, PackageCopy& copy);
    int Resolve(const toml::node& node, PackageCopy& copy);
    int Contents(const toml::node& list);
    int ContentFile(const toml::node& at, PackageCopy copy, const std::string& target);
    int Place(const toml::node* at, const PackageCopy& copy, const std::string& shown,
              const std::string& who);
    int FileInFolder(const toml::node* exe, const toml::node& source, int kind,
                     const std::string& what, const std::string& who);
    int Components(const toml::node& list);
    int ReadComponent(const toml::table& table, size_t index);
    int Game(const toml::node& node);
    int Launcher(const toml::node* node);
    int Records(const toml::table& root);
    void WriteList();
    void WriteStart();

    std::string path_;
    const ProjectOptions& options_;
    ProjectBuild& build_;
    std::string& error_;
    std::string context_;
    std::vector<ProjectComponent> components_;
    std::vector<Setting> game_;
    int gameLine_ = 0;
    int logLine_ = 0;  // [launcher] log = true: its line; 0 without
    std::map<std::string, Placed> placed_;  // by GamePlace::key
};

// A source as a file of this system: relative to the project file, inside
// its folder unless the options allow otherwise, and a regular file.
int ProjectReader::Source(const toml::node& node, PackageCopy& copy) {
    // Resolve checks the name and the folder rule; ProbeRegular then checks that the file can be
    // read as a regular file.
    if (int r = Resolve(node, copy))
        return r;
    std::string reason;
    if (fsys::ProbeRegular(copy.source, reason) != fsys::READ_OK) {
        // As written: "a/../x" fails at a, and x itself may well be there.
        Fail(node, "cannot read " + fsys::ToUtf8(copy.source) + ": " + reason);
        // Fail still writes error_, but an unreadable source returns CHECK_USAGE instead of its
        // CHECK_INVALID.
        return CHECK_USAGE;
    }
    return CHECK_CLEAN;
}

// A source's path as a file of this system, inside the project file's
// folder unless the options allow otherwise; not yet opened.
int ProjectReader::Resolve(const toml::node& node, PackageCopy& copy) {
    std::string& file = copy.source;
    const auto* text = node.as_string();
    if (!text)
        return Fail(node, "expected a string: a file's path relative to the project file");
    // A NUL would cut the name short once it reaches the file system, so it is refused before
    // conversion.
    if (text->get().find('\0') != std::string::npos)
        return Fail(node, "a path cannot hold a NUL");
    if (!fsys::FromUtf8(text->get(), file))
        return Fail(node, "this system cannot name the file '" + text->get() + "'");
    const std::string projectDir = fsys::Parent(path_);
    // A leading slash or backslash, or a drive letter's colon at index 1, keeps the path as given.
    // Otherwise the path is joined to the project file's folder, except when that folder is ".":
    // there "a.exe" stays "a.exe".
    const bool absolute = (!file.empty() && (file[0] == '/' || file[0] == '\\')) ||
                          (file.size() > 1 && file[1] == ':');
    if (!absolute && projectDir != ".")
        file = projectDir + fsys::kSep + file;
    const std::string shown = fsys::ToUtf8(fsys::Absolute(file));
    if (!options_.allowOutside && !fsys::StaysInside(projectDir, file))
        return Fail(node, "'" + text->get() + "' lies outside the project file's folder (" + shown +
                              "); build with --allow-outside to take it from there");
    // Only without --allow-outside does the copy keep the project folder it was held to.
    if (!options_.allowOutside)
        copy.within = projectDir;
    return CHECK_CLEAN;
}

// [[content]]: the game's other files, a folder copied whole below path
// (the game folder itself without it), or a file to path (its own name
// without it).
int ProjectReader::Contents(const toml::node& list) {
    const toml::array* array = list.as_array();
    // A single [content] table parses as a table, not as an array of tables, so it gets the hint.
    if (!array || !array->is_array_of_tables())
        return Fail(list, "did you mean [[content]]? Each source is a [[content]] table");
    for (const toml::node& item : *array) {
        // Set again for each item, because a failure deep in ContentFile or Place reports with it.
        context_ = "content";
        const toml::table& table = *item.as_table();
        for (const auto& [key, value] : table) {
            const std::string name(key.str());
            if (name != "source" && name != "path")
                return Fail(value, "unknown key '" + name + "' (known: source, path)");
        }
        const toml::node* source = table.get("source");
        const toml::node* path = table.get("path");
        if (!source)
            return Fail(table.source(), "no source: the file or folder to copy");
        std::string target;
        if (path) {
            if (int r = Text(*path, target))
                return r;
        }
        PackageCopy copy;
        copy.kind = COPY_CONTENT;
        if (int r = Resolve(*source, copy))
            return r;
        const toml::node& at = path ? *path : *source;
        // A source that is not a folder, seen through a link as with the true argument below, is
        // treated as one file.
        if (fsys::EntryAt(copy.source, true) != fsys::ENTRY_DIR) {
            std::string reason;
            if (fsys::ProbeRegular(copy.source, reason) != fsys::READ_OK) {
                Fail(*source, "cannot read " + fsys::ToUtf8(copy.source) + ": " + reason);
                return CHECK_USAGE;
            }
            if (target.empty()) {
                std::string gbk;
                uint32_t bad = 0;
                const std::string name = fsys::ToUtf8(copy.source);
                // Without path, the file keeps its own name. find_last_of gives npos when there is
                // no separator, and npos + 1 wraps to 0, so the whole name is used: "C:\src\a.dll"
                // becomes "a.dll", and "a.dll" stays "a.dll".
                if (!GbkFromUtf8Strict(name.substr(name.find_last_of("/\\") + 1), gbk, &bad))
                    return Fail(*source, "GBK has no character " + DescribeCodePoint(bad));
                target = gbk;
            }
            if (int r = ContentFile(at, copy, target))
                return r;
            continue;
        }
        // The folder's files, every level; a link to a folder is not entered.
        std::vector<std::pair<std::string, std::string>> pending = {{copy.source, target}};
        while (!pending.empty()) {
            const auto [dir, below] = pending.back();
            pending.pop_back();
            for (const std::string& name : fsys::ListDir(dir)) {
                const std::string file = dir + fsys::kSep + name;
                std::string gbk;
                uint32_t bad = 0;
                if (!GbkFromUtf8Strict(fsys::ToUtf8(name), gbk, &bad))
                    return Fail(*source, "'" + fsys::ToUtf8(file) + "': GBK has no character " +
                                             DescribeCodePoint(bad));
                const std::string inside = below.empty() ? gbk : below + "\\" + gbk;
                // Taken without following links. A link to a folder is therefore neither ENTRY_DIR
                // nor entered, a link to a regular file is copied, and any other entry is passed
                // over without a message.
                const int kind = fsys::EntryAt(file);
                if (kind == fsys::ENTRY_DIR) {
                    pending.emplace_back(file, inside);
                } else if (kind == fsys::ENTRY_FILE ||
                           (kind == fsys::ENTRY_LINK &&
                            fsys::EntryAt(file, true) == fsys::ENTRY_FILE)) {
                    // Each file copies the folder's PackageCopy, so the kind and the held-to
                    // folder carry over and only the source changes.
                    PackageCopy one = copy;
                    one.source = file;
                    if (int r = ContentFile(at, one, inside))
                        return r;
                }
            }
        }
    }
    context_.clear();
    return CHECK_CLEAN;
}

int ProjectReader::ContentFile(const toml::node& at, PackageCopy copy, const std::string& target) {
    copy.target = target;
    GamePlace place;
    // Placed against no folder, so only the target's key and shown form matter here and the disk
    // is not consulted.
    if (PlaceInGame(std::string(), target, place) != PLACE_INSIDE)
        return Fail(at, "'" + ShowText(target) + "' " + DescribePlace(place, false) +
                            ": the build has no place for it");
    copy.key = place.key;
    return Place(&at, copy, ShowText(place.shown), "content");
}

// Takes the place of a copy for who, unless another file or a folder the
// build needs is there already.
int ProjectReader::Place(const toml::node* at, const PackageCopy& copy, const std::string& shown,
                         const std::string& who) {
    // Without a place in the file it came from the command line.
    auto fail = [&](const std::string& reason) {
        // A null at occurs only for the --launcher option, so the message names the option and its
        // file instead of a project line.
        if (at)
            return Fail(*at, reason);
        error_ = "lorntool: --launcher " + fsys::ToUtf8(copy.source) + ": " + reason;
        return static_cast<int>(CHECK_INVALID);
    };
    const bool record = copy.kind == COPY_RECORD;
    // The same key from the same file, reached twice, is accepted once: the second claim returns
    // clean and adds no copy. A build-written file (empty source) or a different file at that key
    // fails, naming whoever placed it first.
    const auto known = placed_.find(copy.key);
    if (known != placed_.end()) {
        if (known->second.source.empty())
            return fail("'" + shown + "' would be written over " + known->second.who +
                        ", which the build writes");
        if (!fsys::SameFile(known->second.source, copy.source))
            return fail(known->second.who + " places another file at the same " +
                        (record && known->second.record ? std::string("package copy")
                                                        : "place ('" + shown + "')"));
        return CHECK_CLEAN;
    }
    // Keys are lower case and joined by '\', so the trailing '\' in the prefix test separates a
    // folder from a longer name. "data" and "data\x.txt" clash, while "data2" and "data\x" do not.
    // The scan is linear in placed_.
    for (const auto& [key, other] : placed_) {
        const bool below = key.compare(0, copy.key.size() + 1, copy.key + "\\") == 0;
        const bool above = copy.key.compare(0, key.size() + 1, key + "\\") == 0;
        if (below || above)
            return fail("'" + shown + "' and the file of " + other.who +
                        " cannot both be placed: one stands where the other needs a folder");
    }
    // The only step that records a copy, so placed_ and build_.files.copies grow together.
    placed_[copy.key] = {copy.source, who, record};
    build_.files.copies.push_back(copy);
    return CHECK_CLEAN;
}

// A source copied to a path below the game folder (exe, or launcher.exe
// when exe is null).
int ProjectReader::FileInFolder(const toml::node* exe, const toml::node& source, int kind,
                                const std::string& what, const std::string& who) {
    // The target is checked before Source touches the file, so an unusable place is reported even
    // when the source cannot be read.
    PackageCopy copy;
    copy.kind = kind;
    if (exe) {
        if (int r = Text(*exe, copy.target))
            return r;
    } else {
        copy.target = PACKAGE_LAUNCHER_NAME;
    }
    GamePlace place;
    if (PlaceInGame(std::string(), copy.target, place) != PLACE_INSIDE)
        return Fail(exe ? *exe : source, what + " '" + ShowText(copy.target) + "' " +
                                             DescribePlace(place, false) +
                                             ": the build has no place for its source");
    copy.key = place.key;
    if (int r = Source(source, copy))
        return r;
    return Place(exe ? exe : &source, copy, ShowText(place.shown), who);
}

int ProjectReader::Components(const toml::node& list) {
    const toml::array* array = list.as_array();
    if (!array || !array->is_array_of_tables())
        return Fail(list, "did you mean [[component]]? Each component is a [[component]] table");
    size_t index = 0;
    for (const toml::node& item : *array) {
        // The 1-based index feeds both the context and, through ReadComponent, the default key.
        context_ = "component " + std::to_string(++index);
        if (int r = ReadComponent(*item.as_table(), index))
            return r;
    }
    context_.clear();
    return CHECK_CLEAN;
}

int ProjectReader::ReadComponent(const toml::table& table, size_t index) {
    ProjectComponent c;
    // The table's own line is the origin of the component's section lines, and of [ModuleName] for
    // the first component.
    c.line = static_cast<int>(table.source().begin.line);
    c.key = std::to_string(index);
    c.keyLine = c.line;
    const toml::node* nameNode = table.get("name");
    if (!nameNode)
        return Fail(table.source(), "no name (the component's section)");
    const toml::node* source = table.get("source");
    // source is only noted here; it is placed after the repeat checks, so a repeat table with a
    // source fails before any copy is taken.
    for (const auto& [name, node] : InFileOrder(table)) {
        bool known = false;
        for (const char* k : kComponentKeys)
            known = known || name == k;
        if (!known)
            return Fail(*node, "unknown key '" + name + "' (known: " +
                                   Known(kComponentKeys, std::size(kComponentKeys)) + ")");
        if (name == "source")
            continue;
        std::string value;
        if (int r = Text(*node, value))
            return r;
        const int line = static_cast<int>(node->source().begin.line);
        std::string problem;
        if (name == "key") {
            c.key = value;
            c.keyLine = line;
            problem = IniNameProblem(value, false);
        } else if (name == "name") {
            c.section = value;
            problem = IniNameProblem(value, true);
            // ModuleName and ChineseName are sections WriteList writes itself, so a component
            // under either name would collide with them.
            if (problem.empty() && (SameName(value, "ModuleName") || SameName(value, "ChineseName")))
                problem = "[" + value + "] is the launcher's own section";
        } else if (name == "display") {
            c.display = value;
            c.hasDisplay = true;
            c.displayLine = line;
            problem = IniValueProblem(value);
        } else {
            if (name == "type" && !SameName(value, "regread") && !SameName(value, "filefind"))
                return Fail(*node, "unknown component type '" + node->as_string()->get() +
                                       "' (regread or filefind)");
            problem = IniValueProblem(value);
            // Every key except key, name and display becomes a setting of the section, in file
            // order, type included.
            c.settings.push_back({name, value, line});
        }
        if (!problem.empty())
            return Fail(*node, name + ": " + problem);
    }
    // The same key under another section fails, because the list could map that key to only one
    // section. The same key with the same section is accepted as a repeat. A repeat table may
    // carry only key and name: a display, any setting including type, or a source makes it fail.
    for (const ProjectComponent& earlier : components_) {
        if (SameName(earlier.key, c.key) && !SameName(earlier.section, c.section))
            return Fail(table.get("key") ? table.get("key")->source() : table.source(),
                        "key '" + ShowText(c.key) + "' already lists [" +
                            ShowText(earlier.section) + "] (line " +
                            std::to_string(earlier.line) +
                            "): the launcher would read that section for both");
        if (!c.repeat && SameName(earlier.section, c.section)) {
            c.repeat = true;
            if (c.hasDisplay || !c.settings.empty() || source)
                return Fail(table.source(), "section [" + ShowText(c.section) +
                                                "] is given at line " +
                                                std::to_string(earlier.line) +
                                                "; checking it again takes only key and name");
        }
    }
    // A repeat gets its type from the first table naming its section, so only a new section must
    // give one.
    if (!c.repeat && !table.get("type"))
        return Fail(table.source(), "no type (regread or filefind)");
    if (source) {
        const toml::node* exe = table.get("exe");
        if (!exe)
            return Fail(*source, "source needs exe, the installer's place in the game folder");
        // who is the context, such as "component 2", so placement clashes name the component.
        if (int r = FileInFolder(exe, *source, COPY_INSTALLER, "installer", context_))
            return r;
    }
    // Stored only after every check, so later components compare against accepted ones alone.
    components_.push_back(c);
    return CHECK_CLEAN;
}

int ProjectReader::Game(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (!table)
        return Fail(node, "did you mean [game]? The game is one [game] table");
    context_ = "game";
    // The [game] line is the origin of Start's [Option] line.
    gameLine_ = static_cast<int>(node.source().begin.line);
    for (const auto& [name, value] : InFileOrder(*table)) {
        if (name != "exe" && name != "cmd" && name != "source")
            return Fail(*value, "unknown key '" + name + "' (known: " +
                                    Known(kGameTableKeys, std::size(kGameTableKeys)) + ")");
        if (name == "source")
            continue;
        std::string text;
        if (int r = Text(*value, text))
            return r;
        const std::string problem = IniValueProblem(text);
        if (!problem.empty())
            return Fail(*value, name + ": " + problem);
        game_.push_back({name, text, static_cast<int>(value->source().begin.line)});
    }
    if (const toml::node* source = table->get("source")) {
        const toml::node* exe = table->get("exe");
        if (!exe)
            return Fail(*source, "source needs exe, the game's place in the game folder");
        if (int r = FileInFolder(exe, *source, COPY_GAME, "the game", "the game"))
            return r;
    }
    context_.clear();
    return CHECK_CLEAN;
}

// launcher.exe from [launcher] source, or from the options, which win.
int ProjectReader::Launcher(const toml::node* node) {
    // Runs even without a [launcher] table, so --launcher alone still places launcher.exe. The
    // option's copy takes its key straight from the name, is not joined to or held to the project
    // folder, and wins over a table source.
    context_ = "launcher";
    const toml::node* source = nullptr;
    if (node) {
        const toml::table* table = node->as_table();
        if (!table)
            return Fail(*node, "did you mean [launcher]? The launcher is one [launcher] table");
        for (const auto& [name, value] : InFileOrder(*table)) {
            if (name == "log") {
                const toml::value<bool>* log = value->as_boolean();
                if (!log)
                    return Fail(*value, "log is true or false");
                // Only true keeps the line; a nonzero logLine_ later makes WriteList add [Option]
                // Log=1.
                if (log->get())
                    logLine_ = static_cast<int>(value->source().begin.line);
                continue;
            }
            if (name != "source")
                return Fail(*value, "unknown key '" + name + "' (known: source, log)");
        }
        source = table->get("source");
    }
    if (!options_.launcher.empty()) {
        PackageCopy copy;
        copy.kind = COPY_LAUNCHER;
        copy.target = PACKAGE_LAUNCHER_NAME;
        copy.key = FoldGbkName(PACKAGE_LAUNCHER_NAME);
        copy.source = options_.launcher;
        std::string reason;
        if (fsys::ProbeRegular(copy.source, reason) != fsys::READ_OK) {
            error_ = "lorntool: cannot read " + fsys::ToUtf8(copy.source) + ": " + reason;
            return CHECK_USAGE;
        }
        if (int r = Place(source ? source : node, copy, PACKAGE_LAUNCHER_NAME, "the launcher"))
            return r;
    } else if (source) {
        if (int r = FileInFolder(nullptr, *source, COPY_LAUNCHER, "the launcher", "the launcher"))
            return r;
    }
    context_.clear();
    return CHECK_CLEAN;
}

int ProjectReader::Records(const toml::table& root) {
    // The whole root compiles into the script image. The other tables' names and the source key
    // are passed along, as this reader handles them itself.
    std::string image;
    if (!CompileScriptTable(root, build_.sourceName, {"component", "game", "launcher", "content"},
                            {"source"}, image, error_))
        return CHECK_INVALID;
    build_.files.hasScript = true;
    build_.files.script = image;
    const toml::array* array = root.get("record") ? root.get("record")->as_array() : nullptr;
    if (!array)
        return CHECK_CLEAN;
    ScriptScan scan;
    // The compiled image is scanned again, so each record's type and path come from the script as
    // compiled. The i-th [[record]] is paired with the i-th scanned record.
    ScanScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), scan);
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::table& table = *array->get(i)->as_table();
        std::map<std::string, std::string> places;
        // The "" entry holds the table's own place and is the fallback for fields the table does
        // not write. "typeId" is aliased to type's place so that a lookup under either name finds
        // it.
        places[""] = LineColumn(table.source());
        for (auto&& [key, node] : table)
            places[std::string(key.str())] = LineColumn(node.source());
        if (places.count("type"))
            places["typeId"] = places["type"];
        build_.recordPlaces.push_back(places);
        const toml::node* source = table.get("source");
        if (!source)
            continue;
        const CDeployAction* action = i < scan.records.size() ? scan.records[i].action.get() : nullptr;
        const int type = action ? action->typeId : -1;
        const std::string who = "record " + std::to_string(i);
        context_ = who + ", field source";
        if (type != ACTION_FILE && type != ACTION_FILE_EX && type != ACTION_FILE_EX_RAW)
            return Fail(*source, "only File, FileEx and FileExRaw records have a package copy");
        PackageCopy copy;
        copy.target = type == ACTION_FILE ? static_cast<const CFileAction&>(*action).path
                                          : static_cast<const CFileExAction&>(*action).path;
        if (copy.target.empty())
            return Fail(*source, "the record has no path, so its copy has no place");
        // Errors about the copy's place point at the record's path field when it has one, and at
        // source otherwise.
        const toml::node* pathNode = table.get("path") ? table.get("path") : source;
        GamePlace place;
        if (PlaceOfCopy(std::string(), copy.target, place) != PLACE_INSIDE) {
            context_ = who + ", field path";
            return Fail(*pathNode, "the package copy of '" + ShowText(copy.target) + "' " +
                                       DescribePlace(place, true));
        }
        copy.key = place.key;
        if (int r = Source(*source, copy))
            return r;
        context_ = who + ", field path";
        if (int r = Place(pathNode, copy, ShowText(place.shown), who))
            return r;
    }
    context_.clear();
    return CHECK_CLEAN;
}

void AddLine(std::string& out, std::vector<int>& origins, const std::string& text, int origin) {
    // Lines end in CRLF. origins grows in step, so origins[n-1] is the project line of output line
    // n, or 0 when none applies.
    out += text + "\r\n";
    origins.push_back(origin);
}

// Writes [ModuleName] with key=section for every component, repeats included, then one section per
// first-named section with its settings. [ChineseName] follows only if some component has a
// display, and [Option] only for log. Example: key 1 with name A, then key 2 with name A, gives
// "1=A" and "2=A" but a single [A].
void ProjectReader::WriteList() {
    std::string& out = build_.files.list;
    std::vector<int>& lines = build_.listLines;
    AddLine(out, lines, "[ModuleName]", components_.empty() ? 0 : components_[0].line);
    for (const ProjectComponent& c : components_)
        AddLine(out, lines, c.key + "=" + IniValueText(c.section), c.keyLine);
    for (const ProjectComponent& c : components_) {
        if (c.repeat)
            continue;
        AddLine(out, lines, "", c.line);
        AddLine(out, lines, "[" + c.section + "]", c.line);
        for (const Setting& s : c.settings)
            AddLine(out, lines, s.name + "=" + IniValueText(s.value), s.line);
    }
    bool names = false;
    for (const ProjectComponent& c : components_) {
        if (!c.hasDisplay)
            continue;
        if (!names) {
            AddLine(out, lines, "", c.displayLine);
            AddLine(out, lines, "[ChineseName]", c.displayLine);
            names = true;
        }
        AddLine(out, lines, c.section + "=" + IniValueText(c.display), c.displayLine);
    }
    // A launch log at every start: a publisher's test build.
    if (logLine_ > 0) {
        AddLine(out, lines, "", logLine_);
        AddLine(out, lines, "[Option]", logLine_);
        AddLine(out, lines, "Log=1", logLine_);
    }
    build_.files.hasList = true;
}

void ProjectReader::WriteStart() {
    // Called only when the project has [game]; Start then holds [Option] with exe and cmd in file
    // order.
    std::string& out = build_.files.start;
    AddLine(out, build_.startLines, "[Option]", gameLine_);
    for (const Setting& s : game_)
        AddLine(out, build_.startLines, s.name + "=" + IniValueText(s.value), s.line);
    build_.files.hasStart = true;
}

int ProjectReader::Run(const std::string& text) {
    // Reset first, so a reused build carries nothing over.
    build_ = ProjectBuild();
    build_.sourceName = fsys::ToUtf8(path_);
    // The files the build writes itself.
    for (const char* name :
         {PACKAGE_LIST_NAME, PACKAGE_START_NAME, PACKAGE_SCRIPT_PATH, PACKAGE_MANIFEST_PATH})
        placed_[FoldGbkName(name)] = {std::string(), name, false};
    toml::table root;
    if (!ParseToml(text, build_.sourceName, root, error_))
        return CHECK_INVALID;
    // Order sets who is blamed in a clash: an earlier claim stands and a later one gets the
    // message. Records come last, as they compile the whole root.
    if (const toml::node* list = root.get("component")) {
        if (int r = Components(*list))
            return r;
    }
    if (const toml::node* game = root.get("game")) {
        if (int r = Game(*game))
            return r;
    }
    if (int r = Launcher(root.get("launcher")))
        return r;
    if (const toml::node* content = root.get("content")) {
        if (int r = Contents(*content))
            return r;
    }
    if (int r = Records(root))
        return r;
    // The list is always written, even with no components; Start is written only with [game].
    WriteList();
    if (root.get("game"))
        WriteStart();
    return CHECK_CLEAN;
}

// ---- dump ----------------------------------------------------------------

std::string Utf8Of(const std::string& gbk) {
    // Falls back to ShowText when the bytes are not valid GBK, so any name can still be printed.
    std::string utf8;
    return Utf8FromGbkStrict(gbk, utf8) ? utf8 : ShowText(gbk);
}

std::string Quoted(const std::string& gbk) {
    return QuoteToml(Utf8Of(gbk));
}

// Whether a place is one of the files a build writes itself.
bool IsPackageFile(const GamePlace& place) {
    // Compares the place's key with the folded form of each file the build writes.
    for (const char* name :
         {PACKAGE_LIST_NAME, PACKAGE_START_NAME, PACKAGE_SCRIPT_PATH, PACKAGE_MANIFEST_PATH}) {
        if (place.key == FoldGbkName(name))
            return true;
    }
    return false;
}

// The source lines of a dump: a file the folder holds at a place, named
// relative to the project file's folder; never one reached through a link
// out of the game folder.
class SourceNamer {
public:
    // Relative source names are computed against the absolute project folder in base_.
    SourceNamer(const std::string& dir, const std::string& projectDir)
        : dir_(dir), projectDir_(projectDir), base_(fsys::Absolute(projectDir)) {}

    // "source = '...'" and a line break, a comment for a link out of the
    // folder, or nothing.
    std::string Line(const GamePlace& place) {
        // Places that are not inside, or that are files the build writes, get no line. The key is
        // recorded even when nothing stands there, so Content never lists that place a second
        // time.
        if (place.kind != PLACE_INSIDE || IsPackageFile(place))
            return std::string();
        named_.insert(place.key);
        switch (PresentAt(dir_, place)) {
        case PRESENT_FILE:
            // One source outside the project folder is enough for the header to ask for
            // --allow-outside.
            outside_ = outside_ || !fsys::StaysInside(projectDir_, place.path);
            return "source = " +
                   QuoteToml(fsys::ToUtf8(fsys::RelativeTo(fsys::Absolute(place.path), base_))) +
                   "\n";
        case PRESENT_LEAVES:
            return "# " + EscapeControls(fsys::ToUtf8(place.path)) +
                   " is a link leading out of the game folder: no source\n";
        // Nothing, a folder, a FIFO or a device gives no source line.
        default: return std::string();
        }
    }
    // Whether a source named lies outside the project file's folder.
    bool Outside() const { return outside_; }

    // [[content]] for each file of the folder no line named: the game's
    // other files, which a build of the dump copies back.
    std::string Content() {
        std::string out;
        ContentBelow(dir_, std::string(), out);
        return out.empty() ? out : "\n# The game's other files.\n" + out;
    }

private:
    void ContentBelow(const std::string& path, const std::string& relative, std::string& out) {
        std::vector<std::string> names = fsys::ListDir(path);
        // Sorted, so the same folder always dumps in the same order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string utf8 = fsys::ToUtf8(name);
            const std::string below = relative.empty() ? utf8 : relative + "\\" + utf8;
            const std::string file = path + fsys::kSep + name;
            // Taken without following links: a link is neither ENTRY_DIR nor ENTRY_FILE, so it is
            // neither entered nor listed.
            const int kind = fsys::EntryAt(file);
            if (kind == fsys::ENTRY_DIR) {
                ContentBelow(file, below, out);
                continue;
            }
            std::string gbk;
            // Skipped: anything not a regular file, a path GBK cannot hold, and a place a source
            // line already named, compared in folded key form.
            if (kind != fsys::ENTRY_FILE || !GbkFromUtf8Strict(below, gbk, nullptr) ||
                named_.count(FoldUtf8Name(below)))
                continue;
            GamePlace place;
            // Also skipped: places the build writes itself, and entries whose names start with
            // ".lorntool-", which are the 10 characters compared.
            if (PlaceInGame(dir_, gbk, place) != PLACE_INSIDE || IsPackageFile(place) ||
                utf8.compare(0, 10, ".lorntool-") == 0)
                continue;
            outside_ = outside_ || !fsys::StaysInside(projectDir_, file);
            out += "[[content]]\nsource = " +
                   QuoteToml(fsys::ToUtf8(fsys::RelativeTo(fsys::Absolute(file), base_))) +
                   "\npath = " + QuoteToml(below) + "\n";
        }
    }

    std::string dir_, projectDir_, base_;
    bool outside_ = false;
    std::set<std::string> named_;  // keys of the places a source line names
};

void DumpComponents(const IniDoc& doc, SourceNamer& sources, const std::string& dir,
                    std::string& out) {
    // Without [ModuleName], no components are dumped.
    const IniSection* module = doc.Find("ModuleName");
    if (!module)
        return;
    std::vector<std::string> done;
    // Counts bytes as NUL-terminated key names plus a final NUL, stopping once the total exceeds
    // INI_BUFFER_BYTES. Example: keys "1" and "2" give 1 + 2 + 2 = 5. Empty names are skipped
    // before counting.
    size_t used = 1;
    int index = 0;
    for (const IniKey& key : module->keys) {
        if (key.name.empty())
            continue;
        used += key.name.size() + 1;
        if (used > INI_BUFFER_BYTES) {
            out += "\n# The launcher reads no further keys of [ModuleName]: its buffer is full.\n";
            break;
        }
        ++index;
        // index counts the keys read. The key is written only when it differs from index, so a
        // rebuild's default key reproduces it. The value is cut to INI_VALUE_MAX.
        const std::string section = doc.Get("ModuleName", key.name).substr(0, INI_VALUE_MAX);
        out += "\n[[component]]\n";
        if (key.name != std::to_string(index))
            out += "key = " + Quoted(key.name) + "\n";
        out += "name = " + Quoted(section) + "\n";
        // A section already written gets only key and name, which is all ReadComponent accepts for
        // a repeat.
        bool repeat = false;
        for (const std::string& d : done)
            repeat = repeat || SameName(d, section);
        if (repeat)
            continue;
        done.push_back(section);
        const IniSection* s = doc.Find(section);
        if (!s) {
            out += "# lornRun.ini has no section [" + EscapeControls(Utf8Of(section)) + "]\n";
            continue;
        }
        if (const IniKey* display = doc.FindKey("ChineseName", section))
            out += "display = " + Quoted(display->value) + "\n";
        for (const IniKey& k : s->keys) {
            // Only the first key of a name counts as read. A later duplicate, or a key not in
            // kSectionKeys, becomes a comment with its line.
            const IniKey* first = doc.FindKey(section, k.name);
            bool read = false;
            for (const char* name : kSectionKeys) {
                if (SameName(k.name, name) && first == &k) {
                    out += std::string(name) + " = " + Quoted(k.value) + "\n";
                    read = true;
                }
            }
            if (!read)
                out += "# lornRun.ini:" + std::to_string(k.line) + ": not read by the launcher: " +
                       EscapeControls(Utf8Of(k.name)) + "\n";
        }
        // The exe's place supplies the component's source line, when a file stands there.
        if (const IniKey* exe = doc.FindKey(section, "exe")) {
            GamePlace place;
            PlaceInGame(dir, exe->value.substr(0, INI_VALUE_MAX), place);
            out += sources.Line(place);
        }
    }
}

}  // namespace

int LoadProject(const std::string& path, const ProjectOptions& options, ProjectBuild& build,
                std::string& error) {
    std::string text, reason;
    // Reading is capped at TOML_TEXT_MAX, and any read failure is CHECK_USAGE.
    if (fsys::ReadRegular(path, TOML_TEXT_MAX, text, reason) != fsys::READ_OK) {
        error = "lorntool: cannot read " + fsys::ToUtf8(path) + ": " + reason;
        return CHECK_USAGE;
    }
    return LoadProjectText(text, path, options, build, error);
}

int LoadProjectText(const std::string& text, const std::string& path,
                    const ProjectOptions& options, ProjectBuild& build, std::string& error) {
    // A fresh reader for each call, so placed_ and context_ start empty.
    return ProjectReader(path, options, build, error).Run(text);
}

PackagePlaces ProjectPlaces(const ProjectBuild& build) {
    const std::string name = build.sourceName;
    auto at = [name](const std::vector<int>& lines, int line) {
        if (line > 0 && static_cast<size_t>(line) <= lines.size() && lines[line - 1] > 0)
            return name + ":" + std::to_string(lines[line - 1]);
        return name;
    };
    PackagePlaces places;
    const std::vector<int> list = build.listLines, start = build.startLines;
    const auto records = build.recordPlaces;
    places.list = [at, list](int line) { return at(list, line); };
    places.start = [at, start](int line) { return at(start, line); };
    places.script = [name, records](int record, const std::string& field) {
        // A record index out of range gives only the file name; a field the table did not write
        // gives the table's own place through the "" entry.
        if (record < 0 || static_cast<size_t>(record) >= records.size())
            return name;
        const auto& fields = records[record];
        const auto found = fields.find(field);
        return name + ":" + (found != fields.end() ? found->second : fields.at(""));
    };
    places.project = true;
    return places;
}

int DumpProject(const std::string& dir, const std::string& projectDir, std::string& text,
                std::string& error) {
    PackageFiles files;
    if (int r = ReadPackage(dir, files, error))
        return r;
    // Components, game, launcher and records name their sources first; Content runs last, so
    // named_ is complete when it lists the rest.
    SourceNamer sources(files.dir, projectDir);
    std::string out;
    if (!files.hasList)
        out += "# The folder has no lornRun.ini.\n";
    DumpComponents(ParseIni(files.list), sources, files.dir, out);
    if (files.hasStart) {
        const IniDoc start = ParseIni(files.start);
        out += "\n[game]\n";
        if (const IniSection* option = start.Find("Option")) {
            for (const IniKey& k : option->keys) {
                for (const char* name : kGameKeys) {
                    // Only the first key of each name is written, the one FindKey returns.
                    if (SameName(k.name, name) && start.FindKey("Option", name) == &k)
                        out += std::string(name) + " = " + Quoted(k.value) + "\n";
                }
            }
        }
        if (const IniKey* exe = start.FindKey("Option", "exe")) {
            GamePlace place;
            PlaceInGame(files.dir, exe->value.substr(0, INI_VALUE_MAX), place);
            out += sources.Line(place);
        }
    } else {
        out += "\n# The folder has no Start.ini.\n";
    }
    GamePlace launcher;
    PlaceInGame(files.dir, PACKAGE_LAUNCHER_NAME, launcher);
    // The launcher gets a source line only when a file stands at launcher.exe.
    std::string launcherLines = sources.Line(launcher);
    // [Option] Log of the list, read as the launcher reads it: a number
    // other than 0 asks for the launch log.
    const IniDoc list = ParseIni(files.list);
    if (const IniKey* log = list.FindKey("Option", "Log")) {
        // Read with atoi: "2" asks for the log, while "0", an empty value or text does not.
        if (atoi(log->value.c_str()) != 0)
            launcherLines += "log = true\n";
    }
    // [launcher] appears only when it has a source or a log.
    if (!launcherLines.empty())
        out += "\n[launcher]\n" + launcherLines;
    if (files.hasScript) {
        std::string head;
        std::vector<std::string> records;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(files.script.data());
        // DumpScriptParts gives the script's head and one text per record. The scan below supplies
        // each record's action for its source line, indexed alongside.
        if (!DumpScriptParts(bytes, files.script.size(), head, records, error)) {
            error = fsys::ToUtf8(files.dir) + "/" + PACKAGE_FOLDER + "/reg.lorn: error: " + error;
            return CHECK_INVALID;
        }
        ScriptScan scan;
        ScanScript(bytes, files.script.size(), scan);
        out += "\n# The deployment script, " + std::to_string(records.size()) +
               " records, in the order they run.\n" + head;
        for (size_t i = 0; i < records.size(); ++i) {
            out += records[i];
            const CDeployAction* action = scan.records[i].action.get();
            // Records without an action or not structured get no source line.
            if (!action || !scan.records[i].structured)
                continue;
            const std::string* path = nullptr;
            if (action->typeId == ACTION_FILE)
                path = &static_cast<const CFileAction&>(*action).path;
            else if (action->typeId == ACTION_FILE_EX || action->typeId == ACTION_FILE_EX_RAW)
                path = &static_cast<const CFileExAction&>(*action).path;
            if (!path || path->empty())
                continue;
            GamePlace place;
            // Placed against the real folder, so SourceNamer can see what stands at the copy.
            PlaceOfCopy(files.dir, *path, place);
            out += sources.Line(place);
        }
    }
    // After every Line call, so only files no line named become [[content]].
    out += sources.Content();
    text = "# The package of " + EscapeControls(fsys::ToUtf8(files.dir)) +
           ", as the launcher reads it.\n"
           "# lorntool build THIS.toml -o GAMEDIR writes it again" +
           (sources.Outside() ? " (with --allow-outside: its sources lie outside this file's "
                                "folder)"
                              : "") +
           ".\n" + out;
    return CHECK_CLEAN;
}
