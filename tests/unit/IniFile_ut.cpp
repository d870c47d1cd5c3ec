/*
 * Checks the settings-file reader against the Windows profile functions, and checks the launcher's
 * wrapper that sits on top of it. Each case's bytes are written to a scratch file, which
 * GetPrivateProfileStringA reads through SystemValue and SystemKeys. The same bytes also go
 * through IniFileText and ParseIni into an IniDoc. Every listed lookup and every listed section's
 * key list must then match between the two readers. The comparison test stops unless the active
 * code page is 936, and a second test drives IniFile directly to check how it converts names and
 * values between UTF-8 and the file's GBK.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/WinText.h"
#include "common/TestUtil.h"
#include "config/IniFile.h"

using namespace testutil;

namespace {

// Pairs of section name and key name, both in the file's own byte encoding, each compared by its
// value.
typedef std::vector<std::pair<std::string, std::string>> Lookups;

// What the launcher's old reader got from the system: GetPrivateProfileStringA
// into a zero-filled buffer of 2048 bytes, the text up to its first zero
// when more than 0 bytes came back.
std::string SystemValue(const std::string& path, const std::string& section,
                        const std::string& key) {
    // Zero-filled, so whatever the call writes, the text is followed by zero bytes.
    std::vector<char> buffer(INI_BUFFER_BYTES, '\0');
    DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                       INI_BUFFER_BYTES, path.c_str());
    // Forces a terminator into the last byte so the std::string built below never reads past the
    // buffer, even when the value fills it.
    buffer[INI_BUFFER_BYTES - 1] = '\0';
    // A zero return gives the empty string, so a missing key and an empty value read alike, as our
    // side's Read is expected to do.
    return n > 0 ? std::string(buffer.data()) : std::string();
}

// The key names as that reader walked them: up to an empty name or the
// returned length.
std::vector<std::string> SystemKeys(const std::string& path, const std::string& section) {
    std::vector<char> buffer(INI_BUFFER_BYTES, '\0');
    // A null key name asks for every key name of the section, each ended by a zero byte, one after
    // another in the buffer.
    DWORD n = GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(),
                                       INI_BUFFER_BYTES, path.c_str());
    std::vector<std::string> names;
    // No names: either nothing came back or the list begins with a zero byte.
    if (n == 0 || buffer[0] == '\0')
        return names;
    // The walk goes no further than the returned count or the buffer size, whichever is smaller.
    const size_t end = n < INI_BUFFER_BYTES ? n : INI_BUFFER_BYTES;
    size_t pos = 0;
    // For "a\0bc\0\0" with n = 5: pos 0 finds len 1 and pushes "a", pos 2 finds len 2 and pushes
    // "bc", and pos 5 reaches end and stops.
    while (pos < end && buffer[pos] != '\0') {
        size_t len = 0;
        // This may stop at end without meeting a zero, so a last name cut by the count is still
        // kept.
        while (pos + len < end && buffer[pos + len] != '\0')
            ++len;
        names.push_back(std::string(buffer.data() + pos, len));
        // Steps past the name and its terminating zero.
        pos += len + 1;
    }
    return names;
}

// A file's bytes in UTF-16 (little-endian unless big) from a UTF-8 text.
std::string Utf16Bytes(const std::string& text, bool big = false) {
    std::string bytes;
    // Each UTF-16 unit becomes two bytes; for example, U+8FD0 gives D0 8F little-endian and 8F D0
    // big-endian.
    for (char16_t unit : Utf16FromUtf8(text)) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += big ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Joins times copies of what; zero or a negative count gives an empty string.
std::string Repeat(const std::string& what, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += what;
    return out;
}

// Our reader of the settings files and the system's profile functions,
// under code page 936, read the same file the same way: every lookup of
// every case gives the same bytes, and so does every section's key list.
TEST(IniReader, ReadsEveryCaseAsTheProfileFunctionsDo) {
    // The system side reads the narrow names and values in the active code page, so under any
    // other page the whole comparison is abandoned at once.
    ASSERT_EQ(936u, GetACP()) << "the comparison needs the system's reader under code page 936";
    std::string keys100;
    for (int i = 0; i < 100; ++i)
        keys100 += "key" + std::to_string(1000 + i) + "_abcdefghijklmnopqrstuv=v\r\n";
    const std::string gbk = "\xD3\xCE\xCF\xB7";  // 游戏
    const std::string trail5C = "\xD5\x5C";      // a character whose trail byte is '\'
    // Declared as an array so that sizeof covers the embedded zeros; the case below takes sizeof -
    // 1 bytes, dropping only the literal's own terminator.
    const char withNuls[] = "[S]\r\nvalue=before\0after\r\nna\0me=1\r\n[Se\0c]\r\nk=2\r\n";
    // Saved as Unicode: characters GBK has (among them é and €) and ones it
    // lacks, blanks and quotes, a lone CR.
    const std::string unicode =
        u8"[ModuleName]\r\n1=RuntimeA\r\n 2 = \u8FD0\u884C\u5E93 \r\n[RuntimeA]\r\n"
        u8"exe=\"redist\\setup.exe\"\r\n[\u8FD0\u884C\u5E93]\rpath=C:\\\u6E38\u620F\\\u8AA0\r\n"
        u8"korean=\uAC8C\uC784 \u00E9\u00F6\u20AC\r\n[ChineseName]\r\nRuntimeA=\u8FD0\u884C\u5E93 A\r\n";
    const std::string runtime = "\xD4\xCB\xD0\xD0\xBF\xE2";  // 运行库
    // Names outside ASCII are given as GBK bytes, because both readers are asked in the code page;
    // the last pair repeats a lookup in lower case.
    const Lookups unicodeLookups = {{"ModuleName", "1"},      {"ModuleName", "2"},
                                    {"RuntimeA", "exe"},      {runtime, "path"},
                                    {runtime, "korean"},      {"ChineseName", "RuntimeA"},
                                    {"chinesename", "runtimea"}};
    const std::vector<std::string> unicodeSections = {"ModuleName", runtime, "ChineseName"};
    // One file's bytes, the lookups asked of it, and the sections whose key lists are compared.
    struct Case {
        const char* name;
        std::string text;
        Lookups lookups;
        std::vector<std::string> sections;  // whose key lists are compared
    };
    const Case cases[] = {
        {"blanks, quotes and case",
         "[Main]\r\n  Name =  value with blanks \t\r\n\tquoted=\"in quotes\"\r\n"
         "single='in single'\r\nhalf=\"open\r\nmixed=\"a'\r\ntwo=\"\"\r\none=\"\r\n"
         "inner=a \"b\" c\r\nempty=\r\nblank=   \r\n",
         {{"Main", "Name"}, {"MAIN", "name"}, {"main", " name "}, {" Main ", "Name"},
          {"Main", "quoted"}, {"Main", "single"}, {"Main", "half"}, {"Main", "mixed"},
          {"Main", "two"}, {"Main", "one"}, {"Main", "inner"}, {"Main", "empty"},
          {"Main", "blank"}, {"Main", "missing"}, {"Nowhere", "Name"}},
         {"Main", "main", " Main "}},
        {"duplicate keys and sections",
         "[S]\r\ndup=first\r\nDUP=second\r\n[Other]\r\ndup=other\r\n[s]\r\ndup=third\r\n"
         "late=in the second S\r\n",
         {{"S", "dup"}, {"Other", "dup"}, {"S", "late"}},
         {"S", "Other"}},
        {"comments and lines without '='",
         "; a comment=x\r\n[S]\r\n;commented=1\r\n# hash=2\r\nplain line\r\nk=v ; not a comment\r\n"
         "=no name\r\nafter=1\r\n",
         {{"S", ";commented"}, {"S", "# hash"}, {"S", "plain line"}, {"S", "k"}, {"S", "after"}},
         {"S"}},
        {"sections at the end and odd section lines",
         "top=before any section\r\n[ Spaced ]\r\na=1\r\n[Br]ack]\r\nb=2\r\n[open\r\nc=3\r\n"
         "[Last]",
         {{"Spaced", "a"}, {" Spaced ", "a"}, {"Br]ack", "b"}, {"Br", "b"}, {"Br]ack", "c"},
          {"Last", "x"}},
         {" Spaced ", "Spaced", "Br]ack", "Last"}},
        {"line ends",
         "[S]\ra=cr only\rb=2\n[T]\nc=lf only\r\n\r\n\r\nd=after blank lines\x1A\r\n",
         {{"S", "a"}, {"S", "b"}, {"T", "c"}, {"T", "d"}},
         {"S", "T"}},
        {"long lines",
         "[S]\r\nlong=" + std::string(3000, 'x') + "\r\nfit=" + std::string(2047, 'y') +
             "\r\nover=" + std::string(2048, 'z') + "\r\nquoted=\"" + std::string(2046, 'q') +
             "\"\r\nquotedlong=\"" + std::string(2047, 'q') + "\"\r\nquotedlonger=\"" +
             std::string(2100, 'q') + "\"\r\n[Many]\r\n" + keys100,
         {{"S", "long"}, {"S", "fit"}, {"S", "over"}, {"S", "quoted"}, {"S", "quotedlong"},
          {"S", "quotedlonger"}},
         {"S", "Many"}},
        {"GBK names and values",
         "[" + gbk + "]\r\n" + gbk + "=" + trail5C + "\r\n" + trail5C + "=" + gbk + trail5C +
             "\r\n[" + trail5C + "]\r\nx=\"" + gbk + "\"\r\nlong=" + Repeat(gbk, 600) + "\r\n",
         {{gbk, gbk}, {gbk, trail5C}, {trail5C, "x"}, {trail5C, "long"}},
         {gbk, trail5C}},
        {"bytes that are no GBK character",
         "[S]\r\nlone=abc\x81\r\nnext=\x81=swallowed\r\nend=\x81\nnext line=1\r\n"
         "euro=\x80 and \xFF\r\nlast=z\x81",
         {{"S", "lone"}, {"S", "next"}, {"S", "end"}, {"S", "next line"}, {"S", "euro"},
          {"S", "last"}},
         {"S"}},
        {"NUL bytes",
         std::string(withNuls, sizeof(withNuls) - 1),
         {{"S", "value"}, {"S", "na"}, {"Se", "k"}},
         {"S", "Se"}},
        {"UTF-16LE with a byte-order mark", "\xFF\xFE" + Utf16Bytes(unicode), unicodeLookups,
         unicodeSections},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + unicode, unicodeLookups, unicodeSections},
        {"UTF-16BE with a byte-order mark", "\xFE\xFF" + Utf16Bytes(unicode, true),
         unicodeLookups, unicodeSections},
        {"UTF-16LE with a long value",
         "\xFF\xFE" + Utf16Bytes("[S]\r\nlong=" + Repeat(u8"\u6E38", 2100) + "\r\nlast=z"),
         {{"S", "long"}, {"S", "last"}},
         {"S"}},
        {"UTF-8 with a byte-order mark and bytes that are no UTF-8",
         "\xEF\xBB\xBF[S]\r\ngbk=" + gbk + "\r\ncut=\xE6\xB8\r\n",
         {{"S", "gbk"}, {"S", "cut"}},
         {"S"}},
        {"marks that are not at the start",
         "\r\n\xEF\xBB\xBF[S]\r\nk=1\r\n[T]\r\n\xFF\xFEm=2\r\n",
         {{"S", "k"}, {"T", "m"}, {"T", "\xFF\xFEm"}},
         {"S", "T"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is written to list.ini in a scratch folder named ini-compare before the system
        // reader opens it.
        const std::string path = ScratchDir("ini-compare") + "list.ini";
        ASSERT_TRUE(WriteFileBytes(path, c.text));
        // Our side parses the bytes in memory, never the file, so only the system reader touches
        // the disk.
        const IniDoc ours = ParseIni(IniFileText(c.text));
        for (const auto& lookup : c.lookups) {
            SCOPED_TRACE("[" + lookup.first + "] " + lookup.second);
            // The system value comes first, so a failure prints it as the expected side.
            EXPECT_EQ(SystemValue(path, lookup.first, lookup.second),
                      ours.Read(lookup.first, lookup.second));
        }
        for (const std::string& section : c.sections) {
            SCOPED_TRACE("keys of [" + section + "]");
            std::vector<std::string> names;
            // ReadKeys fills the empty vector with the section's names, to be compared in order
            // with the system's walk.
            ours.ReadKeys(section, names);
            EXPECT_EQ(SystemKeys(path, section), names);
        }
    }
}

// The launcher's reader takes the file's GBK whatever the system's code
// page and answers in UTF-8; names are asked for in UTF-8 too.
TEST(IniReader, LauncherReaderTakesGbkAndAnswersInUtf8) {
    // A folder name outside ASCII, so the UTF-8 path itself must be handled correctly for the file
    // to be found.
    const std::string dir = ScratchDir(u8"ini-\uAC8C\uC784");
    const std::string path = dir + "list.ini";
    ASSERT_TRUE(WriteFileBytes(path, "[\xD3\xCE\xCF\xB7]\r\nname=\xD5\x5C\r\nascii=plain\r\n"
                                     "[S]\r\nzeta=1\r\nAlpha=2\r\n"));
    IniFile ini(path);
    // The section is asked for in UTF-8 and matched against the file's GBK bytes; the value also
    // comes back in UTF-8.
    EXPECT_EQ(u8"\u8AA0", ini.GetString(u8"\u6E38\u620F", "name", nullptr));
    EXPECT_EQ("plain", ini.GetString(u8"\u6E38\u620F", "ascii", nullptr));
    // A missing key gives the default; with nullptr as the default, a missing value gives an empty
    // string, as the missing-file check below shows.
    EXPECT_EQ("fallback", ini.GetString("S", "missing", "fallback"));
    // Starts non-empty: GetKeys appends after what the list already holds, in file order, and
    // finds [S] even though it is asked for as "s".
    StringList keys{"before"};
    ini.GetKeys("s", keys);
    EXPECT_EQ((StringList{"before", "zeta", "Alpha"}), keys);

    // A file that does not exist reads as empty: no value, no keys, and no failure.
    IniFile missing(dir + "missing.ini");
    EXPECT_EQ("", missing.GetString("S", "zeta", nullptr));
    StringList none;
    missing.GetKeys("S", none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
