#include "tools/lorntool/Project.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/IniText.h"
#include "tools/lorntool/RecordFields.h"
#include "tools/lorntool/ScriptScan.h"
#include "tools/lorntool/TextForm.h"
#include "tools/lorntool/TomlForm.h"

namespace {

const char* const kComponentKeys[] = {"key", "name", "display", "type", "path", "exe",
                                      "parameter"};
const char* const kSectionKeys[] = {"type", "path", "exe", "parameter"};
const char* const kGameKeys[] = {"exe", "cmd"};

struct Setting {
    std::string name;  // INI key
    std::string value; // GBK
    int line = 0;
};

struct ProjectComponent {
    std::string key, section, display;
    bool hasDisplay = false;
    int line = 0, keyLine = 0, displayLine = 0;
    std::vector<Setting> settings;  // in the project's order
    bool repeat = false;
};

std::string Known(const char* const* names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += std::string(i ? ", " : "") + names[i];
    return out;
}

// Keys of a table in the order the file gives them.
std::vector<std::pair<std::string, const toml::node*>> InFileOrder(const toml::table& table) {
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

class ProjectReader {
public:
    ProjectReader(const std::string& path, ProjectBuild& build, std::string& error)
        : path_(path), build_(build), error_(error) {}

    int Run();

private:
    int Fail(const toml::source_region& where, const std::string& reason) {
        error_ = build_.sourceName + ":" + std::to_string(where.begin.line) + ":" +
                 std::to_string(where.begin.column) + ": " +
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
        uint32_t bad = 0;
        if (!Utf8ToGbk(text->get(), gbk, &bad))
            return Fail(node, "GBK has no character " + DescribeCodePoint(bad));
        return CHECK_CLEAN;
    }
    int Components(const toml::node& list);
    int ReadComponent(const toml::table& table, size_t index);
    int Game(const toml::node& node);
    int Records(const toml::table& root);
    void WriteList();
    void WriteStart();

    std::string path_;
    ProjectBuild& build_;
    std::string& error_;
    std::string context_;
    std::vector<ProjectComponent> components_;
    std::vector<Setting> game_;
    int gameLine_ = 0;
};

int ProjectReader::Components(const toml::node& list) {
    const toml::array* array = list.as_array();
    if (!array || !array->is_array_of_tables())
        return Fail(list, "components are written as [[component]] tables");
    size_t index = 0;
    for (const toml::node& item : *array) {
        context_ = "component " + std::to_string(++index);
        if (int r = ReadComponent(*item.as_table(), index))
            return r;
    }
    context_.clear();
    return CHECK_CLEAN;
}

int ProjectReader::ReadComponent(const toml::table& table, size_t index) {
    ProjectComponent c;
    c.line = static_cast<int>(table.source().begin.line);
    c.key = std::to_string(index);
    c.keyLine = c.line;
    const toml::node* nameNode = table.get("name");
    if (!nameNode)
        return Fail(table.source(), "no name (the component's section)");
    for (const auto& [name, node] : InFileOrder(table)) {
        bool known = false;
        for (const char* k : kComponentKeys)
            known = known || name == k;
        if (!known)
            return Fail(*node, "unknown key '" + name + "' (known: " +
                                   Known(kComponentKeys, std::size(kComponentKeys)) + ")");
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
            c.settings.push_back({name, value, line});
        }
        if (!problem.empty())
            return Fail(*node, name + ": " + problem);
    }
    for (const ProjectComponent& earlier : components_) {
        if (SameName(earlier.key, c.key) && !SameName(earlier.section, c.section))
            return Fail(table.get("key") ? table.get("key")->source() : table.source(),
                        "key '" + ShowText(c.key) + "' already lists [" +
                            ShowText(earlier.section) + "] (line " +
                            std::to_string(earlier.line) +
                            "): the launcher would read that section for both");
        if (!c.repeat && SameName(earlier.section, c.section)) {
            c.repeat = true;
            if (c.hasDisplay || !c.settings.empty())
                return Fail(table.source(), "section [" + ShowText(c.section) +
                                                "] is given at line " +
                                                std::to_string(earlier.line) +
                                                "; checking it again takes only key and name");
        }
    }
    if (!c.repeat && !table.get("type"))
        return Fail(table.source(), "no type (regread or filefind)");
    components_.push_back(c);
    return CHECK_CLEAN;
}

int ProjectReader::Game(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (!table)
        return Fail(node, "the game is written as a [game] table");
    context_ = "game";
    gameLine_ = static_cast<int>(node.source().begin.line);
    for (const auto& [name, value] : InFileOrder(*table)) {
        if (name != "exe" && name != "cmd")
            return Fail(*value, "unknown key '" + name + "' (known: " +
                                    Known(kGameKeys, std::size(kGameKeys)) + ")");
        std::string text;
        if (int r = Text(*value, text))
            return r;
        const std::string problem = IniValueProblem(text);
        if (!problem.empty())
            return Fail(*value, name + ": " + problem);
        game_.push_back({name, text, static_cast<int>(value->source().begin.line)});
    }
    context_.clear();
    return CHECK_CLEAN;
}

int ProjectReader::Records(const toml::table& root) {
    std::string image;
    if (!CompileScriptTable(root, build_.sourceName, {"component", "game"}, {"source"}, image,
                            error_))
        return CHECK_INVALID;
    build_.files.hasScript = true;
    build_.files.script = image;
    const toml::array* array = root.get("record") ? root.get("record")->as_array() : nullptr;
    if (!array)
        return CHECK_CLEAN;
    ScriptScan scan;
    ScanScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), scan);
    const std::string projectDir = fsys::Parent(path_);
    std::map<std::string, std::pair<std::string, int>> targets;  // lowered copy path
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::table& table = *array->get(i)->as_table();
        build_.recordLines.push_back(static_cast<int>(table.source().begin.line));
        const toml::node* source = table.get("source");
        if (!source)
            continue;
        const CDeployAction* action = i < scan.records.size() ? scan.records[i].action.get() : nullptr;
        const int type = action ? action->typeId : -1;
        context_ = "record " + std::to_string(i) + ", field source";
        if (type != ACTION_FILE && type != ACTION_FILE_EX && type != ACTION_FILE_EX_RAW)
            return Fail(*source, "only File, FileEx and FileExRaw records have a package copy");
        const std::string& scriptPath = type == ACTION_FILE
                                            ? static_cast<const CFileAction&>(*action).path
                                            : static_cast<const CFileExAction&>(*action).path;
        if (scriptPath.empty())
            return Fail(*source, "the record has no path, so its copy has no place");
        const auto* text = source->as_string();
        if (!text)
            return Fail(*source, "expected a string: a file's path relative to the project");
        std::string file;
        if (!fsys::FromUtf8(text->get(), file))
            return Fail(*source, "this system cannot name the file '" + text->get() + "'");
        const bool absolute = (!file.empty() && (file[0] == '/' || file[0] == '\\')) ||
                              (file.size() > 1 && file[1] == ':');
        if (!absolute && projectDir != ".")
            file = projectDir + fsys::kSep + file;
        if (!fsys::Exists(file) || fsys::IsDir(file)) {
            Fail(*source, "cannot read " + fsys::ToUtf8(file));
            return CHECK_USAGE;
        }
        std::string lowered = PackageCopyPath(scriptPath);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        const auto known = targets.find(lowered);
        if (known != targets.end() && known->second.first != file)
            return Fail(*source, "record " + std::to_string(known->second.second) +
                                     " places another file at the same package copy");
        targets[lowered] = {file, static_cast<int>(i)};
        PackageCopy copy;
        copy.scriptPath = scriptPath;
        copy.source = file;
        copy.record = static_cast<int>(i);
        build_.files.copies.push_back(copy);
    }
    context_.clear();
    return CHECK_CLEAN;
}

void AddLine(std::string& out, std::vector<int>& origins, const std::string& text, int origin) {
    out += text + "\r\n";
    origins.push_back(origin);
}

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
    build_.files.hasList = true;
}

void ProjectReader::WriteStart() {
    std::string& out = build_.files.start;
    AddLine(out, build_.startLines, "[Option]", gameLine_);
    for (const Setting& s : game_)
        AddLine(out, build_.startLines, s.name + "=" + IniValueText(s.value), s.line);
    build_.files.hasStart = true;
}

int ProjectReader::Run() {
    build_ = ProjectBuild();
    build_.sourceName = fsys::ToUtf8(path_);
    std::string text;
    if (!fsys::ReadWhole(path_, text)) {
        error_ = "lorntool: cannot read " + build_.sourceName;
        return CHECK_USAGE;
    }
    toml::table root;
    if (!ParseToml(text, build_.sourceName, root, error_))
        return CHECK_INVALID;
    if (const toml::node* list = root.get("component")) {
        if (int r = Components(*list))
            return r;
    }
    if (const toml::node* game = root.get("game")) {
        if (int r = Game(*game))
            return r;
    }
    if (int r = Records(root))
        return r;
    WriteList();
    if (root.get("game"))
        WriteStart();
    return CHECK_CLEAN;
}

// ---- dump ----------------------------------------------------------------

std::string Utf8Of(const std::string& gbk) {
    std::string utf8;
    return GbkToUtf8(gbk, utf8) ? utf8 : ShowText(gbk);
}

std::string Quoted(const std::string& gbk) {
    return QuoteToml(Utf8Of(gbk));
}

void DumpComponents(const IniDoc& doc, std::string& out) {
    const IniSection* module = doc.Find("ModuleName");
    if (!module)
        return;
    std::vector<std::string> done;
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
        const std::string section = doc.Get("ModuleName", key.name).substr(0, INI_VALUE_MAX);
        out += "\n[[component]]\n";
        if (key.name != std::to_string(index))
            out += "key = " + Quoted(key.name) + "\n";
        out += "name = " + Quoted(section) + "\n";
        bool repeat = false;
        for (const std::string& d : done)
            repeat = repeat || SameName(d, section);
        if (repeat)
            continue;
        done.push_back(section);
        const IniSection* s = doc.Find(section);
        if (!s) {
            out += "# lornRun.ini has no section [" + Utf8Of(section) + "]\n";
            continue;
        }
        if (const IniKey* display = doc.FindKey("ChineseName", section))
            out += "display = " + Quoted(display->value) + "\n";
        for (const IniKey& k : s->keys) {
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
                       Utf8Of(k.name) + "\n";
        }
    }
}

}  // namespace

int LoadProject(const std::string& path, ProjectBuild& build, std::string& error) {
    return ProjectReader(path, build, error).Run();
}

PackagePlaces ProjectPlaces(const ProjectBuild& build) {
    const std::string name = build.sourceName;
    auto at = [name](const std::vector<int>& lines, int line) {
        if (line > 0 && static_cast<size_t>(line) <= lines.size() && lines[line - 1] > 0)
            return name + ":" + std::to_string(lines[line - 1]);
        return name;
    };
    PackagePlaces places;
    const std::vector<int> list = build.listLines, start = build.startLines,
                           records = build.recordLines;
    places.list = [at, list](int line) { return at(list, line); };
    places.start = [at, start](int line) { return at(start, line); };
    places.script = [at, records](int record) { return at(records, record + 1); };
    return places;
}

int DumpProject(const std::string& dir, const std::string& projectDir, std::string& text,
                std::string& error) {
    PackageFiles files;
    if (!ReadPackage(dir, files)) {
        error = "lorntool: " + fsys::ToUtf8(dir) + " is no folder";
        return CHECK_USAGE;
    }
    std::string out = "# The package of " + fsys::ToUtf8(files.dir) +
                      ", as the launcher reads it.\n"
                      "# lorntool build THIS.toml -o GAMEDIR writes it again.\n";
    if (!files.hasList)
        out += "# The folder has no lornRun.ini.\n";
    DumpComponents(ParseIni(files.list), out);
    if (files.hasStart) {
        const IniDoc start = ParseIni(files.start);
        out += "\n[game]\n";
        if (const IniSection* option = start.Find("Option")) {
            for (const IniKey& k : option->keys) {
                for (const char* name : kGameKeys) {
                    if (SameName(k.name, name) && start.FindKey("Option", name) == &k)
                        out += std::string(name) + " = " + Quoted(k.value) + "\n";
                }
            }
        }
    } else {
        out += "\n# The folder has no Start.ini.\n";
    }
    if (files.hasScript) {
        std::string head;
        std::vector<std::string> records;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(files.script.data());
        if (!DumpScriptParts(bytes, files.script.size(), head, records, error)) {
            error = fsys::ToUtf8(files.dir) + "/" + PACKAGE_MIRROR + "/reg.lorn: error: " + error;
            return CHECK_INVALID;
        }
        ScriptScan scan;
        ScanScript(bytes, files.script.size(), scan);
        out += "\n# The deployment script, " + std::to_string(records.size()) +
               " records, in the order they run.\n" + head;
        const std::string base = fsys::Absolute(projectDir);
        for (size_t i = 0; i < records.size(); ++i) {
            out += records[i];
            const CDeployAction* action = scan.records[i].action.get();
            if (!action || !scan.records[i].structured)
                continue;
            const std::string* path = nullptr;
            if (action->typeId == ACTION_FILE)
                path = &static_cast<const CFileAction&>(*action).path;
            else if (action->typeId == ACTION_FILE_EX || action->typeId == ACTION_FILE_EX_RAW)
                path = &static_cast<const CFileExAction&>(*action).path;
            fsys::Resolved copy;
            if (!path || path->empty() ||
                !fsys::ResolveBelow(files.dir, PackageCopyPath(*path), copy) || copy.outside ||
                copy.absolute || !fsys::Exists(copy.path) || fsys::IsDir(copy.path))
                continue;
            out += "source = " +
                   QuoteToml(fsys::ToUtf8(fsys::RelativeTo(fsys::Absolute(copy.path), base))) +
                   "\n";
        }
    }
    text.swap(out);
    return CHECK_CLEAN;
}
