// The resources linked into launcher.exe, read back from the built file.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include "base/Handles.h"
#include "common/TestUtil.h"
#include "res/Texts.h"
#include "res/resource.h"

using namespace testutil;

namespace {

// Load looks up every resource under this language, so these checks are about the Chinese (PRC)
// copies in the built file.
const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// Walks an extended dialog template.
class TemplateReader {
public:
    // Reads values one after another from data; once a read would pass end_, ok_ turns false and
    // stays false, and every later read returns zero, so a test can walk the whole template and
    // check ok() once at the end.
    TemplateReader(const BYTE* data, DWORD size) : p_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return Take<short>(); }
    BYTE Byte() { return Take<BYTE>(); }
    // A string or an ordinal (0xFFFF then the number).
    std::wstring SzOrOrd(WORD* ordinal = nullptr) {
        std::wstring s;
        // An ordinal returns an empty string, so callers that need its number pass ordinal; a lone
        // zero word also returns empty but leaves ordinal untouched.
        WORD first = Word();
        if (first == 0xFFFF) {
            WORD n = Word();
            if (ordinal)
                *ordinal = n;
            return s;
        }
        // Stops at the terminating zero or at a failed read, returning whatever text was read
        // before it.
        for (WORD c = first; ok_ && c != 0; c = Word())
            s.push_back(static_cast<wchar_t>(c));
        return s;
    }
    // Counts padding from base, the start of the resource, because items begin on 4-byte
    // boundaries measured from there; it never moves past end_.
    void AlignDword(const BYTE* base) {
        while ((p_ - base) % 4 != 0 && p_ < end_)
            ++p_;
    }

private:
    template <typename T>
    T Take() {
        T v{};
        if (p_ + sizeof(T) > end_) {
            ok_ = false;
            return v;
        }
        memcpy(&v, p_, sizeof(T));
        p_ += sizeof(T);
        return v;
    }
    const BYTE* p_;
    const BYTE* end_;
    bool ok_ = true;
};

std::wstring FromUtf8(const char* text) {
    wchar_t out[256] = {};
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 256);
    return out;
}

class LauncherResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading as a data file lets the resources be read without running the program; every
        // test stops here if the file is absent.
        module_.reset(LoadLibraryExA((BinDir() + "launcher.exe").c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(module_.valid());
    }
    // Returns null and leaves size unchanged when the resource is missing under kChinesePrc;
    // otherwise size holds the resource's byte count.
    const BYTE* Load(LPCSTR type, int id, DWORD& size) {
        HRSRC found = FindResourceExA(module_.get(), type, MAKEINTRESOURCEA(id), kChinesePrc);
        if (found == nullptr)
            return nullptr;
        size = SizeofResource(module_.get(), found);
        return static_cast<const BYTE*>(LockResource(LoadResource(module_.get(), found)));
    }
    Module module_;
};

TEST_F(LauncherResources, DialogTemplate102) {
    DWORD size = 0;
    const BYTE* base = Load(MAKEINTRESOURCEA(5) /* RT_DIALOG */, IDD_LAUNCHER_DIALOG, size);
    ASSERT_NE(nullptr, base) << "dialog 102 in Chinese (PRC)";
    TemplateReader r(base, size);
    EXPECT_EQ(1, r.Word());
    EXPECT_EQ(0xFFFF, r.Word());  // extended template
    r.Dword();                    // help id
    EXPECT_EQ(static_cast<DWORD>(WS_EX_APPWINDOW), r.Dword());
    EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                 DS_SETFONT | DS_FIXEDSYS),
              r.Dword());
    // Two controls, matching the items table below; the dialog sits at 0,0 and measures 194 by 44
    // dialog units.
    EXPECT_EQ(2, r.Word());
    EXPECT_EQ(0, r.Short());
    EXPECT_EQ(0, r.Short());
    EXPECT_EQ(194, r.Short());
    EXPECT_EQ(44, r.Short());
    EXPECT_EQ(L"", r.SzOrOrd());  // no menu
    EXPECT_EQ(L"", r.SzOrOrd());  // the standard dialog class
    EXPECT_EQ(FromUtf8(texts::kCaption), r.SzOrOrd());
    // The point size, weight, italic flag, character set and face name are present because the
    // style includes DS_SETFONT.
    EXPECT_EQ(9, r.Word());
    EXPECT_EQ(0, r.Word());  // weight
    EXPECT_EQ(0, r.Byte());  // italic
    EXPECT_EQ(1, r.Byte());  // character set
    EXPECT_EQ(L"MS Shell Dlg", r.SzOrOrd());

    struct Item {
        DWORD id;
        DWORD style;
        short x, y, cx, cy;
        const wchar_t* cls;  // null: the predefined static class (0x0082)
    };
    // The entries must follow the template's own order, progress bar first, since they are read in
    // sequence.
    const Item items[] = {
        {IDC_PROGRESS, WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH, 12, 23, 170, 15,
         L"msctls_progress32"},
        {IDC_STATUS, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 12, 2, 170, 20, nullptr},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        // Each item header starts on a 4-byte boundary counted from the template start.
        r.AlignDword(base);
        r.Dword();  // help id
        // Neither control has an extended style.
        EXPECT_EQ(0u, r.Dword());
        EXPECT_EQ(item.style, r.Dword());
        EXPECT_EQ(item.x, r.Short());
        EXPECT_EQ(item.y, r.Short());
        EXPECT_EQ(item.cx, r.Short());
        EXPECT_EQ(item.cy, r.Short());
        EXPECT_EQ(item.id, r.Dword());
        WORD ordinal = 0;
        std::wstring cls = r.SzOrOrd(&ordinal);
        // A named class is compared without regard to case; the static control is stored as an
        // ordinal, so its cls string comes back empty.
        if (item.cls) {
            EXPECT_EQ(0, lstrcmpiW(item.cls, cls.c_str()));
        } else {
            EXPECT_EQ(0x0082, ordinal);
        }
        EXPECT_EQ(L"", r.SzOrOrd());  // initially empty
        // Count of creation-data bytes; zero means the next item follows directly.
        WORD extra = r.Word();
        EXPECT_EQ(0, extra);
    }
    // Fails if any read above ran past the resource's end.
    EXPECT_TRUE(r.ok());
}

TEST_F(LauncherResources, IconAndVersionBlock) {
    DWORD size = 0;
    EXPECT_NE(nullptr, Load(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, IDR_MAINFRAME, size));
    EXPECT_NE(nullptr, LoadImageA(module_.get(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON, 32,
                                  32, 0));

    std::string exe = BinDir() + "launcher.exe";
    DWORD handle = 0;
    // The version block is read from the file itself rather than through module_; the root path
    // "\\" yields the fixed file info.
    DWORD versionSize = GetFileVersionInfoSizeA(exe.c_str(), &handle);
    ASSERT_GT(versionSize, 0u);
    std::vector<char> block(versionSize);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, versionSize, block.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &infoSize));
    EXPECT_EQ(VS_FFI_SIGNATURE, info->dwSignature);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), info->dwFileType);
}

}  // namespace
