// Both programs of both builds read as files: the manifest each carries,
// the DLLs each imports, and lorntool's version block.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeImage.h"
#include "VersionBlock.h"

namespace {

const uint16_t LANG_CHINESE_PRC = 0x0804;
// Resource type numbers; both are looked up as resource 1 in LANG_CHINESE_PRC.
const uint16_t RES_MANIFEST = 24;
const uint16_t RES_VERSION = 16;

// One element of a manifest: its name without prefix, the default
// namespace in force, its attributes, the text right inside it, and the
// names of the elements it sits in, outermost first.
struct Element {
    std::string name;
    std::string ns;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::string> parents;
};

// Drops a namespace prefix: "asmv3:trustInfo" gives "trustInfo", and a name without a colon comes
// back whole.
std::string LocalName(const std::string& name) {
    size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Reads the elements of a small XML document in order. False when a tag is
// not closed, closes another element than the open one, or an element is
// left open: a manifest Windows would refuse.
bool ReadElements(const std::string& xml, std::vector<Element>* out) {
    // An element whose closing tag is still to come. The stack of these matches each closing tag
    // to the innermost open element and passes its namespace down to children.
    struct Open {
        std::string name;
        std::string ns;
        size_t index;
    };
    std::vector<Open> open;
    // at moves past each tag or comment, so each '<' is looked at once.
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        // Comments are skipped whole, so a '>' inside one ends no tag; an unclosed comment fails
        // the read.
        if (xml.compare(at, 4, "<!--") == 0) {
            size_t end = xml.find("-->", at);
            if (end == std::string::npos)
                return false;
            at = end + 3;
            continue;
        }
        size_t end = xml.find('>', at);
        if (end == std::string::npos)
            return false;
        // tag is everything between the angle brackets, e.g. "b k='v'" for <b k='v'>.
        std::string tag = xml.substr(at + 1, end - at - 1);
        at = end + 1;
        // Declarations such as <?xml ...?> and an empty <> make no element.
        if (tag.empty() || tag[0] == '?')
            continue;
        // A closing tag must name the innermost open element, compared without prefix;
        // "<assembly></b>" fails here.
        if (tag[0] == '/') {
            if (open.empty() || open.back().name != LocalName(tag.substr(1)))
                return false;
            open.pop_back();
            continue;
        }
        // <a/> opens and closes at once: it becomes an element but is never pushed.
        const bool selfClosing = tag.back() == '/';
        if (selfClosing)
            tag.pop_back();
        Element element;
        // The name ends at the first whitespace. With no attributes nameEnd is npos, and substr
        // takes the whole tag.
        size_t nameEnd = tag.find_first_of(" \t\r\n");
        element.name = LocalName(tag.substr(0, nameEnd));
        // Each pass reads one key=value pair and moves p past its closing quote; once no '=' is
        // left, the loop ends.
        for (size_t p = nameEnd; p != std::string::npos && p < tag.size();) {
            size_t eq = tag.find('=', p);
            if (eq == std::string::npos)
                break;
            size_t keyStart = tag.find_first_not_of(" \t\r\n", p);
            std::string key = tag.substr(keyStart, eq - keyStart);
            const char quote = tag[eq + 1];
            size_t close = tag.find(quote, eq + 2);
            // In <assembly x="1></assembly> the tag ends at the first '>', so the quote after '='
            // never closes and the read fails.
            if ((quote != '"' && quote != '\'') || close == std::string::npos)
                return false;
            element.attributes[key] = tag.substr(eq + 2, close - eq - 2);
            p = close + 1;
        }
        // An xmlns attribute sets the default namespace. Otherwise the innermost open element's
        // namespace is inherited; a top-level element without xmlns gets empty.
        auto xmlns = element.attributes.find("xmlns");
        element.ns = xmlns != element.attributes.end() ? xmlns->second
                     : open.empty()                    ? std::string()
                                                       : open.back().ns;
        for (const Open& o : open)
            element.parents.push_back(o.name);
        // Text runs only up to the next '<', so in <b>t<c/>u</b> b's text is "t".
        size_t textEnd = xml.find('<', at);
        if (!selfClosing && textEnd != std::string::npos)
            element.text = xml.substr(at, textEnd - at);
        out->push_back(element);
        if (!selfClosing)
            open.push_back({element.name, element.ns, out->size() - 1});
    }
    // An element left open refuses the document, as with "<assembly><a/>".
    return open.empty();
}

// Joins parents and name with '/': b inside a gives "a/b".
std::string Path(const Element& e) {
    std::string path;
    for (const std::string& p : e.parents)
        path += p + "/";
    return path + e.name;
}

// The elements at path ("assembly/trustInfo/...").
std::vector<const Element*> At(const std::vector<Element>& elements, const std::string& path) {
    // Matches the whole path only. The pointers point into elements and are valid only while it is
    // unchanged.
    std::vector<const Element*> found;
    for (const Element& e : elements) {
        if (Path(e) == path)
            found.push_back(&e);
    }
    return found;
}

// Cuts spaces, tabs and line breaks from both ends; text that is all whitespace gives empty.
std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// One built program and the manifest values it must carry.
struct Program {
    const char* label;
    const char* path;
    const char* machineArch;  // the manifest's processorArchitecture
    const char* level;        // requestedExecutionLevel
    bool gui;                 // common controls 6 and DPI awareness
};

// Only the launchers set gui, so only they must ask for common controls and DPI awareness.
const Program kPrograms[] = {
    {"launcher PE32", LORN_LAUNCHER_EXE, "x86", "asInvoker", true},
    {"lorntool PE32", LORN_LORNTOOL_EXE, "x86", "asInvoker", false},
    {"launcher x86-64", LORN_TWIN_LAUNCHER_EXE, "amd64", "asInvoker", true},
    {"lorntool x86-64", LORN_TWIN_LORNTOOL_EXE, "amd64", "asInvoker", false},
};

// Parses each file once into a static map keyed by path, so all tests share one PeImage per
// program. A file that can't be read or parsed adds a failure but is still stored, so later calls
// return that image without a new report. References stay valid because std::map never moves its
// elements on insert.
const PeImage& ImageOf(const Program& program) {
    static std::map<std::string, PeImage> images;
    auto it = images.find(program.path);
    if (it == images.end()) {
        PeImage image;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(program.path, &bytes) || !image.Parse(std::move(bytes)))
            ADD_FAILURE() << "cannot read " << program.path;
        it = images.emplace(program.path, std::move(image)).first;
    }
    return it->second;
}

// The system's known DLLs that a program may import: the loader takes them
// from the system folder whatever lies beside the program.
bool IsKnownDll(std::string name) {
    // Exact names only: "kernel32" without an extension or "kernel32.dll.local" isn't found.
    static const std::set<std::string> known = {
        "advapi32.dll", "comdlg32.dll", "gdi32.dll",  "imm32.dll",   "kernel32.dll",
        "msvcrt.dll",   "ole32.dll",    "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
        "setupapi.dll", "shell32.dll",  "shlwapi.dll", "user32.dll", "ws2_32.dll",
    };
    // Lowercases ASCII only, so "KERNEL32.dll" matches; the set itself must stay lower case.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return known.count(name) != 0;
}

TEST(Programs, ImportOnlyKnownDlls) {
    // Names near the known ones, runtime DLLs and the empty name check IsKnownDll before it is
    // used on the images.
    const char* notKnown[] = {"dbghelp.dll",         "COMCTL32.DLL",       "uxtheme.dll",
                              "version.dll",         "libstdc++-6.dll",    "libgcc_s_dw2-1.dll",
                              "libwinpthread-1.dll", "kernel32",           "kernel32.dll.local",
                              ""};
    for (const char* name : notKnown)
        EXPECT_FALSE(IsKnownDll(name)) << name;

    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.label);
        const PeImage& image = ImageOf(program);
        std::vector<std::string> names;
        ASSERT_STREQ("PE_OK", PeResultToString(image.ImportNames(PE_DIR_IMPORT, &names)));
        // find compares exactly, so the import must be spelled "KERNEL32.dll"; the check below
        // goes through IsKnownDll, which ignores case.
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "KERNEL32.dll"));
        for (const std::string& name : names)
            EXPECT_TRUE(IsKnownDll(name)) << name << " is found by name, beside the program first";
        std::vector<std::string> delayed;
        // A program may have no delay-load imports, so only PE_CORRUPT fails here.
        PeResult result = image.ImportNames(PE_DIR_DELAY_IMPORT, &delayed);
        EXPECT_NE(PE_CORRUPT, result);
        for (const std::string& name : delayed)
            EXPECT_TRUE(IsKnownDll(name)) << "delay-loaded " << name;
    }
}

TEST(Programs, ShippedLauncherWithinItsSize) {
    // What a player downloads: the PE32 launcher as built for shipping.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(LORN_LAUNCHER_EXE, &bytes));
    // Size in bytes of the file as it lies on disk.
    EXPECT_LE(bytes.size(), 300000u);
}

TEST(Programs, Manifest) {
    // Compared as a whole set, so a missing system and an extra one both fail.
    const std::set<std::string> windows7to11 = {
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
    };
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.label);
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        ASSERT_STREQ("PE_OK", PeResultToString(ImageOf(program).FindResource(
                                  RES_MANIFEST, 1, LANG_CHINESE_PRC, &data, &size)))
            << "no manifest as resource 1 of type 24";
        // The resource bytes are the XML as they stand; anything before the first '<' is passed
        // over by ReadElements.
        const std::string xml(reinterpret_cast<const char*>(data), size);
        std::vector<Element> elements;
        ASSERT_TRUE(ReadElements(xml, &elements)) << xml;

        auto root = At(elements, "assembly");
        // An ASSERT here leaves the whole test, so later programs go unchecked once one fails.
        ASSERT_EQ(1u, root.size());
        EXPECT_EQ("urn:schemas-microsoft-com:asm.v1", root[0]->ns);
        EXPECT_EQ("1.0", root[0]->attributes.at("manifestVersion"));

        auto identity = At(elements, "assembly/assemblyIdentity");
        ASSERT_EQ(1u, identity.size());
        // at() throws for a missing attribute, which fails the test.
        EXPECT_EQ(program.machineArch, identity[0]->attributes.at("processorArchitecture"));
        EXPECT_EQ(LORN_VERSION, identity[0]->attributes.at("version"));

        auto level =
            At(elements, "assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel");
        ASSERT_EQ(1u, level.size());
        EXPECT_EQ("urn:schemas-microsoft-com:asm.v3", level[0]->ns);
        EXPECT_EQ(program.level, level[0]->attributes.at("level"));
        EXPECT_EQ("false", level[0]->attributes.at("uiAccess"));

        std::set<std::string> systems;
        for (const Element* os : At(elements, "assembly/compatibility/application/supportedOS")) {
            EXPECT_EQ("urn:schemas-microsoft-com:compatibility.v1", os->ns);
            systems.insert(os->attributes.at("Id"));
        }
        EXPECT_EQ(windows7to11, systems);

        auto controls = At(elements, "assembly/dependency/dependentAssembly/assemblyIdentity");
        auto dpi = At(elements, "assembly/application/windowsSettings/dpiAware");
        // Console programs must carry neither element; continue skips the GUI checks.
        if (!program.gui) {
            EXPECT_TRUE(controls.empty());
            EXPECT_TRUE(dpi.empty());
            continue;
        }
        ASSERT_EQ(1u, controls.size());
        const std::map<std::string, std::string> wanted = {
            {"type", "win32"},
            {"name", "Microsoft.Windows.Common-Controls"},
            {"version", "6.0.0.0"},
            {"processorArchitecture", "*"},
            {"publicKeyToken", "6595b64144ccf1df"},
            {"language", "*"},
        };
        // The whole attribute map is compared, so an extra attribute fails too.
        EXPECT_EQ(wanted, controls[0]->attributes);
        ASSERT_EQ(1u, dpi.size());
        EXPECT_EQ("http://schemas.microsoft.com/SMI/2005/WindowsSettings", dpi[0]->ns);
        // Trimmed because the element's text may be surrounded by line breaks and indentation.
        EXPECT_EQ("true", Trim(dpi[0]->text)) << "system DPI awareness";
    }
}

TEST(Programs, ManifestReaderRefusesBrokenXml) {
    // Each entry reaches a different refusal: wrong closing tag, element left open, unclosed
    // quote, unclosed comment, closing tag with nothing open.
    const char* broken[] = {
        "<assembly><a></assembly>",
        "<assembly><a/>",
        "<assembly x=\"1></assembly>",
        "<assembly><!-- open",
        "<assembly></b>",
    };
    for (const char* xml : broken) {
        std::vector<Element> elements;
        EXPECT_FALSE(ReadElements(xml, &elements)) << xml;
    }
    std::vector<Element> elements;
    // Covers a declaration, xmlns inherited by a child, a comment, a quoted attribute and text in
    // one document.
    ASSERT_TRUE(ReadElements("<?xml version='1.0'?><a xmlns='n'><!-- c --><b k='v'>t</b></a>",
                             &elements));
    // Only a and b: the declaration and the comment make no element.
    ASSERT_EQ(2u, elements.size());
    EXPECT_EQ("a/b", Path(elements[1]));
    EXPECT_EQ("n", elements[1].ns);
    EXPECT_EQ("v", elements[1].attributes.at("k"));
    EXPECT_EQ("t", elements[1].text);
}

// The text of key in the version block's Chinese (PRC) string table; "?"
// when the block or the key is not there.
std::u16string VersionText(const uint8_t* data, uint32_t size, const std::u16string& key) {
    // Each missing level gives "?", which no expected value equals.
    VersionNode root;
    if (!ReadVersionNode(data, size, &root))
        return u"?";
    const VersionNode* info = Child(root, u"StringFileInfo");
    const VersionNode* table = info ? Child(*info, u"080403a8") : nullptr;
    const VersionNode* node = table ? Child(*table, key) : nullptr;
    return node ? TextOf(*node) : u"?";
}

TEST(Programs, VersionBlocks) {
    // Converted once, for comparison with both version fields of every program.
    const std::u16string version = ToUtf16(LORN_VERSION, "UTF-8");
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.label);
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        ASSERT_STREQ("PE_OK", PeResultToString(ImageOf(program).FindResource(
                                  RES_VERSION, 1, LANG_CHINESE_PRC, &data, &size)));
        // rfind from position 0 is a starts-with test on the label.
        const bool launcher = std::string(program.label).rfind("launcher", 0) == 0;
        EXPECT_EQ(launcher ? u"Game launcher" : u"Deployment script tool",
                  VersionText(data, size, u"FileDescription"));
        EXPECT_EQ(launcher ? u"launcher.exe" : u"lorntool.exe",
                  VersionText(data, size, u"OriginalFilename"));
        // Both programs carry the launcher's product name.
        EXPECT_EQ(u"Game launcher", VersionText(data, size, u"ProductName"));
        EXPECT_EQ(version, VersionText(data, size, u"FileVersion"));
        EXPECT_EQ(version, VersionText(data, size, u"ProductVersion"));
        EXPECT_EQ(ToUtf16(LORN_COMPANY_NAME, "UTF-8"), VersionText(data, size, u"CompanyName"));
    }
}

}  // namespace
