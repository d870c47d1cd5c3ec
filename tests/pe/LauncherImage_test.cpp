// The shipped 32-bit launcher.exe read as a file: its headers and the
// resources linked into it (its imports and manifest: Programs_test.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeImage.h"
#include "VersionBlock.h"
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

template <typename Text>
Text AsciiLower(Text text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<typename Text::value_type>(c - 'A' + 'a');
    }
    return text;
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

// The guard around a DLL's registration pushes an exception registration
// whose handler lies in this image. Windows calls it only when the image is
// not marked as having no handlers and lists no safe-handler table that
// would have to name it.
TEST_F(LauncherImage, ItsOwnExceptionHandlersAreAccepted) {
    const uint16_t kNoSeh = 0x0400;  // IMAGE_DLLCHARACTERISTICS_NO_SEH
    EXPECT_EQ(0, image_.DllCharacteristics() & kNoSeh);
    uint32_t table = 0, count = 0;
    const PeResult result = image_.SafeHandlerTable(&table, &count);
    if (result == PE_OK)
        EXPECT_EQ(0u, table) << count << " safe handlers listed";
    else
        EXPECT_STREQ("PE_ABSENT", PeResultToString(result));
}

TEST_F(LauncherImage, DialogTemplate102) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_NO_FATAL_FAILURE(Find(RES_DIALOG, IDD_LAUNCHER_DIALOG, &data, &size));
    const std::u16string caption = ToUtf16(texts::kCaption, "UTF-8");
    ASSERT_EQ(11u, caption.size()) << "eight Chinese characters and three dots";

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
    // The build's version, a.b.c.d, as two words of two halves each.
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(4, sscanf(LORN_VERSION, "%u.%u.%u.%u", &a, &b, &c, &d));
    const std::u16string version(LORN_VERSION, LORN_VERSION + strlen(LORN_VERSION));
    EXPECT_EQ(a << 16 | b, fixed.U32());  // file version
    EXPECT_EQ(c << 16 | d, fixed.U32());
    EXPECT_EQ(a << 16 | b, fixed.U32());  // product version
    EXPECT_EQ(c << 16 | d, fixed.U32());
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
        {u"FileDescription", u"Game launcher"}, {u"FileVersion", version.c_str()},
        {u"InternalName", u"launcher"},         {u"OriginalFilename", u"launcher.exe"},
        {u"ProductName", u"Game launcher"},     {u"ProductVersion", version.c_str()},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(v.key)));
        const VersionNode* node = Child(*table, v.key);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(1, node->type);
        EXPECT_EQ(std::u16string(v.text), TextOf(*node));
    }
    // and the company, which the build sets (its text is checked with the
    // other programs').
    EXPECT_NE(nullptr, Child(*table, u"CompanyName"));
    EXPECT_EQ(std::size(values) + 1, table->children.size());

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
