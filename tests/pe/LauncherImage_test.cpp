// The shipped 32-bit launcher.exe read as a file: its headers, the DLLs it
// needs and the resources linked into it.
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeImage.h"
#include "res/Texts.h"
#include "res/resource.h"

namespace {

const uint16_t MACHINE_I386 = 0x14C;
const uint16_t SUBSYSTEM_WINDOWS_GUI = 2;
const uint16_t LANG_CHINESE_PRC = 0x0804;

const uint16_t RES_ICON = 3;
const uint16_t RES_DIALOG = 5;
const uint16_t RES_GROUP_ICON = 14;
const uint16_t RES_VERSION = 16;

const uint32_t WS_POPUP = 0x80000000u;
const uint32_t WS_CHILD = 0x40000000u;
const uint32_t WS_VISIBLE = 0x10000000u;
const uint32_t WS_CAPTION = 0x00C00000u;
const uint32_t WS_BORDER = 0x00800000u;
const uint32_t WS_SYSMENU = 0x00080000u;
const uint32_t WS_GROUP = 0x00020000u;
const uint32_t WS_EX_APPWINDOW = 0x00040000u;
const uint32_t DS_MODALFRAME = 0x80;
const uint32_t DS_SETFONT = 0x40;
const uint32_t DS_FIXEDSYS = 0x8;
const uint32_t PBS_SMOOTH = 0x01;
const uint32_t SS_LEFT = 0;
const uint16_t CLASS_STATIC = 0x0082;

// DLLs every supported Windows install has in its system folder. The
// compiler's runtime DLLs are not among them: the launcher links them in.
const char* const SYSTEM_DLLS[] = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "dbghelp.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll",   "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "shell32.dll",  "shlwapi.dll",  "user32.dll",   "version.dll",  "winmm.dll",
    "ws2_32.dll",
};

template <typename Text>
Text AsciiLower(Text text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<typename Text::value_type>(c - 'A' + 'a');
    }
    return text;
}

bool IsSystemDll(const std::string& name) {
    const std::string lower = AsciiLower(name);
    for (const char* dll : SYSTEM_DLLS) {
        if (lower == dll)
            return true;
    }
    return false;
}

// The GBK bytes as UTF-16; empty when they do not convert.
std::u16string FromGbk(const std::string& text) {
    iconv_t cd = iconv_open("UTF-16LE", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return u"";
    std::string in = text;
    std::string out(in.size() * 2 + 2, '\0');
    char* inAt = &in[0];
    size_t inLeft = in.size();
    char* outAt = &out[0];
    size_t outLeft = out.size();
    const size_t converted = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
    iconv_close(cd);
    if (converted == static_cast<size_t>(-1) || inLeft != 0)
        return u"";
    std::u16string units;
    for (const char* p = out.data(); p + 1 < outAt; p += 2) {
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(p[0]) |
                                              (static_cast<uint8_t>(p[1]) << 8)));
    }
    return units;
}

// A dialog template field that is a string or an ordinal (0xFFFF, then the
// number). The ordinal is 0 for a string, and a lone 0 word gives neither.
struct SzOrOrd {
    std::u16string text;
    uint16_t ordinal = 0;
};

SzOrOrd ReadSzOrOrd(LeCursor& r) {
    SzOrOrd field;
    char16_t c = r.U16();
    if (c == 0xFFFF) {
        field.ordinal = r.U16();
        return field;
    }
    for (; r.Ok() && c != 0; c = r.U16())
        field.text.push_back(c);
    return field;
}

size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// One node of a version block:
//   u16  length of the node and its children
//   u16  length of the value, in characters for text, else in bytes
//   u16  type: 1 text, 0 binary
//   the key, UTF-16 with its NUL; padding to 4 bytes; the value; padding
//   to 4 bytes; the children
struct VersionNode {
    uint16_t length = 0;
    uint16_t type = 0;
    std::u16string key;
    std::vector<uint8_t> value;
    std::vector<VersionNode> children;
};

// Reads the node at data, which starts on a 4-byte boundary of the block;
// false when a length in it leaves the size bytes there are.
bool ReadVersionNode(const uint8_t* data, size_t size, VersionNode* node) {
    LeCursor r(data, size);
    node->length = r.U16();
    const uint16_t valueLength = r.U16();
    node->type = r.U16();
    if (!r.Ok() || node->length < 6 || node->length > size)
        return false;
    r = LeCursor(data, node->length);
    r.Skip(6);
    node->key = r.Utf16z();
    if (!r.Ok())
        return false;
    const size_t valueAt = std::min(Align4(r.Position()), size_t{node->length});
    const size_t valueSize = node->type == 1 ? valueLength * size_t{2} : valueLength;
    if (valueSize > node->length - valueAt)
        return false;
    node->value.assign(data + valueAt, data + valueAt + valueSize);
    for (size_t at = Align4(valueAt + valueSize); at < node->length;) {
        VersionNode child;
        if (!ReadVersionNode(data + at, node->length - at, &child))
            return false;
        at = Align4(at + child.length);
        node->children.push_back(std::move(child));
    }
    return true;
}

const VersionNode* Child(const VersionNode& node, const std::u16string& key) {
    for (const VersionNode& child : node.children) {
        if (child.key == key)
            return &child;
    }
    return nullptr;
}

// A text value without the NULs that end it.
std::u16string TextOf(const VersionNode& node) {
    LeCursor r(node.value.data(), node.value.size());
    std::u16string text;
    for (size_t i = 0; i < node.value.size() / 2; ++i)
        text.push_back(r.U16());
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

TEST(SystemDlls, AllowList) {
    struct Case {
        const char* name;
        bool allowed;
    };
    const Case cases[] = {
        {"KERNEL32.dll", true},
        {"kernel32.DLL", true},
        {"USER32.dll", true},
        {"msvcrt.dll", true},
        {"dbghelp.dll", true},
        {"libstdc++-6.dll", false},
        {"libgcc_s_dw2-1.dll", false},
        {"libgcc_s_sjlj-1.dll", false},
        {"libgcc_s_seh-1.dll", false},
        {"libwinpthread-1.dll", false},
        {"kernel32", false},
        {"kernel32.dll.local", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, IsSystemDll(c.name)) << c.name;
}

class LauncherImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<uint8_t> bytes;
        loaded_ = ReadWholeFile(LORN_LAUNCHER_EXE, &bytes) && image_.Parse(std::move(bytes));
    }
    void SetUp() override { ASSERT_TRUE(loaded_) << "cannot read " << LORN_LAUNCHER_EXE; }

    // The resource in Chinese (PRC); fails the test when it is not there.
    void Find(uint16_t type, uint16_t id, const uint8_t** data, uint32_t* size) {
        PeResult result = image_.FindResource(type, id, LANG_CHINESE_PRC, data, size);
        ASSERT_STREQ("PE_OK", PeResultToString(result)) << "type " << type << " id " << id;
    }

    static PeImage image_;
    static bool loaded_;
};

PeImage LauncherImage::image_;
bool LauncherImage::loaded_ = false;

TEST_F(LauncherImage, Pe32GuiForI386) {
    EXPECT_EQ(PE_MAGIC_PE32, image_.Magic());
    EXPECT_EQ(MACHINE_I386, image_.Machine());
    EXPECT_EQ(SUBSYSTEM_WINDOWS_GUI, image_.Subsystem());
}

TEST_F(LauncherImage, ImportsOnlySystemDlls) {
    std::vector<std::string> names;
    ASSERT_STREQ("PE_OK", PeResultToString(image_.ImportNames(PE_DIR_IMPORT, &names)));
    bool kernel32 = false;
    for (const std::string& name : names) {
        EXPECT_TRUE(IsSystemDll(name)) << name;
        kernel32 = kernel32 || AsciiLower(name) == "kernel32.dll";
    }
    EXPECT_TRUE(kernel32) << "an import list without KERNEL32.dll was not read right";

    PeResult delayed = image_.ImportNames(PE_DIR_DELAY_IMPORT, &names);
    EXPECT_NE(PE_CORRUPT, delayed) << PeResultToString(delayed);
    for (const std::string& name : names)
        EXPECT_TRUE(IsSystemDll(name)) << "delay-loaded " << name;
}

TEST_F(LauncherImage, DialogTemplate102) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_NO_FATAL_FAILURE(Find(RES_DIALOG, IDD_LAUNCHER_DIALOG, &data, &size));
    const std::u16string caption = FromGbk(texts::kCaption);
    ASSERT_EQ(11u, caption.size()) << "eight double-byte characters and three dots";

    LeCursor r(data, size);
    EXPECT_EQ(1, r.U16());
    EXPECT_EQ(0xFFFF, r.U16());  // extended template
    r.U32();                     // help id
    EXPECT_EQ(WS_EX_APPWINDOW, r.U32());
    EXPECT_EQ(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
                  DS_FIXEDSYS,
              r.U32());
    EXPECT_EQ(2, r.U16());
    EXPECT_EQ(0, r.S16());
    EXPECT_EQ(0, r.S16());
    EXPECT_EQ(194, r.S16());
    EXPECT_EQ(44, r.S16());
    SzOrOrd menu = ReadSzOrOrd(r);
    EXPECT_EQ(u"", menu.text);
    EXPECT_EQ(0, menu.ordinal);
    SzOrOrd dialogClass = ReadSzOrOrd(r);
    EXPECT_EQ(u"", dialogClass.text);
    EXPECT_EQ(0, dialogClass.ordinal);
    EXPECT_EQ(caption, ReadSzOrOrd(r).text);
    EXPECT_EQ(9, r.U16());
    EXPECT_EQ(0, r.U16());  // weight
    EXPECT_EQ(0, r.U8());   // italic
    EXPECT_EQ(1, r.U8());   // character set
    EXPECT_EQ(u"MS Shell Dlg", ReadSzOrOrd(r).text);

    struct Item {
        uint32_t id;
        uint32_t style;
        int16_t x, y, cx, cy;
        const char16_t* cls;  // null: the predefined static class
    };
    const Item items[] = {
        {IDC_PROGRESS, WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH, 12, 23, 170, 15,
         u"msctls_progress32"},
        {IDC_STATUS, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 12, 2, 170, 20, nullptr},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        r.Align(4);  // from the template's start
        r.U32();     // help id
        EXPECT_EQ(0u, r.U32());
        EXPECT_EQ(item.style, r.U32());
        EXPECT_EQ(item.x, r.S16());
        EXPECT_EQ(item.y, r.S16());
        EXPECT_EQ(item.cx, r.S16());
        EXPECT_EQ(item.cy, r.S16());
        EXPECT_EQ(item.id, r.U32());
        SzOrOrd cls = ReadSzOrOrd(r);
        if (item.cls != nullptr) {
            EXPECT_EQ(AsciiLower(std::u16string(item.cls)), AsciiLower(cls.text));
        } else {
            EXPECT_EQ(CLASS_STATIC, cls.ordinal);
        }
        SzOrOrd title = ReadSzOrOrd(r);
        EXPECT_EQ(u"", title.text);
        EXPECT_EQ(0, title.ordinal);
        EXPECT_EQ(0, r.U16());  // extra bytes
    }
    EXPECT_TRUE(r.Ok()) << "the template is shorter than its fields";
    EXPECT_EQ(size, r.Position()) << "bytes behind the last item";
}

TEST_F(LauncherImage, IconGroup128AndItsImages) {
    const uint8_t* group = nullptr;
    uint32_t groupSize = 0;
    ASSERT_NO_FATAL_FAILURE(Find(RES_GROUP_ICON, IDR_MAINFRAME, &group, &groupSize));
    // Header: reserved 0, type 1 (icon), count; then 14 bytes an image:
    // width, height, colours, reserved, u16 planes, u16 bits, u32 size, u16 id.
    LeCursor r(group, groupSize);
    EXPECT_EQ(0, r.U16());
    EXPECT_EQ(1, r.U16());
    const uint16_t count = r.U16();
    ASSERT_GT(count, 0);
    EXPECT_EQ(6u + 14u * count, groupSize);
    for (uint16_t i = 0; i < count && r.Ok(); ++i) {
        const int width = r.U8();
        const int height = r.U8();
        r.Skip(6);
        const uint32_t bytes = r.U32();
        const uint16_t id = r.U16();
        SCOPED_TRACE(id);
        const uint8_t* image = nullptr;
        uint32_t imageSize = 0;
        ASSERT_NO_FATAL_FAILURE(Find(RES_ICON, id, &image, &imageSize));
        EXPECT_EQ(bytes, imageSize);
        // A bitmap image starts with its 40-byte header, whose height counts
        // the colour and the mask rows; width 0 in the group means 256.
        LeCursor header(image, imageSize);
        if (header.U32() == 40) {
            EXPECT_EQ(static_cast<uint32_t>(width == 0 ? 256 : width), header.U32());
            EXPECT_EQ(static_cast<uint32_t>(2 * (height == 0 ? 256 : height)), header.U32());
        } else {
            ASSERT_GE(imageSize, 4u);
            EXPECT_EQ(0, memcmp(image, "\x89PNG", 4)) << "neither a bitmap nor a PNG";
        }
    }
    EXPECT_TRUE(r.Ok());
}

TEST_F(LauncherImage, VersionBlock) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_NO_FATAL_FAILURE(Find(RES_VERSION, 1, &data, &size));
    VersionNode root;
    ASSERT_TRUE(ReadVersionNode(data, size, &root));
    EXPECT_EQ(u"VS_VERSION_INFO", root.key);
    EXPECT_EQ(0, root.type);

    // The fixed file info, 13 u32 fields, at the first 4-byte boundary behind
    // the key.
    ASSERT_EQ(52u, root.value.size());
    LeCursor fixed(root.value.data(), root.value.size());
    EXPECT_EQ(0xFEEF04BDu, fixed.U32());  // signature
    fixed.U32();                          // structure version
    EXPECT_EQ(0x00010000u, fixed.U32());  // file version 1.0
    EXPECT_EQ(0x00000001u, fixed.U32());  // .0.1
    EXPECT_EQ(0x00010000u, fixed.U32());  // product version 1.0
    EXPECT_EQ(0x00000001u, fixed.U32());  // .0.1
    EXPECT_EQ(0x3Fu, fixed.U32());        // flags mask
    EXPECT_EQ(0u, fixed.U32());           // flags
    EXPECT_EQ(0x00040004u, fixed.U32());  // NT, 32-bit Windows
    EXPECT_EQ(1u, fixed.U32());           // an application
    EXPECT_EQ(0u, fixed.U32());           // subtype

    const VersionNode* fileInfo = Child(root, u"StringFileInfo");
    ASSERT_NE(nullptr, fileInfo);
    const VersionNode* table = Child(*fileInfo, u"080403a8");
    ASSERT_NE(nullptr, table) << "strings for Chinese (PRC), code page 936";
    struct Value {
        const char16_t* key;
        const char16_t* text;
    };
    const Value values[] = {
        {u"FileDescription", u"Game launcher"}, {u"FileVersion", u"1.0.0.1"},
        {u"InternalName", u"launcher"},         {u"OriginalFilename", u"launcher.exe"},
        {u"ProductName", u"Game launcher"},     {u"ProductVersion", u"1.0.0.1"},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(v.key)));
        const VersionNode* node = Child(*table, v.key);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(1, node->type);
        EXPECT_EQ(std::u16string(v.text), TextOf(*node));
    }
    EXPECT_EQ(std::size(values), table->children.size());

    const VersionNode* varInfo = Child(root, u"VarFileInfo");
    ASSERT_NE(nullptr, varInfo);
    const VersionNode* translation = Child(*varInfo, u"Translation");
    ASSERT_NE(nullptr, translation);
    LeCursor pair(translation->value.data(), translation->value.size());
    EXPECT_EQ(LANG_CHINESE_PRC, pair.U16());
    EXPECT_EQ(936, pair.U16());
    EXPECT_TRUE(pair.Ok());
    EXPECT_EQ(pair.Position(), translation->value.size());
}

}  // namespace
