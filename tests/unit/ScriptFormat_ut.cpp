/*
 * Exercises the deploy-script encoding: ScriptBuilder writes action records into an image, and
 * Loaded decodes that image through DecodeScript into a CSerialList whose factory turns each
 * record's type into an action class. An image is a header, with a big-endian total at offset 0
 * and a record count at offset 4, followed by the records, the first at offset 8. The tests pin
 * the exact bytes of small scripts. They then show that a reader fills the fields it knows in
 * order and jumps to each record's declared end, so shorter, longer and unknown records all load.
 * Damaged images must fail as a whole and leave the list empty, and DecodeTrace names the record,
 * section, field and offset where decoding stopped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <vector>

#include "common/DeployScript.h"
#include "common/GuardedBytes.h"
#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"

using testscript::Record;
using testscript::ScriptBuilder;

namespace {

// Keeps only the low byte of each value, so the values passed here lie in 0 to 255.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Most significant byte first, the order the header and record lengths use: Be32(8) gives 00 00 00
// 08.
std::string Be32(uint32_t v) {
    return Bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                  static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}

// Decodes a script image from a guarded copy, as the engine's factory does.
struct Loaded {
    // The factory is set before decoding so records become their concrete classes; factory is
    // declared before list, so it is destroyed after the list.
    explicit Loaded(const std::string& image) {
        list.SetFactory(&factory);
        GuardedBytes bytes(image);
        ok = DecodeScript(list, bytes.data(), bytes.size());
    }
    // Returns null for an index past the end, so As<T> then returns null too, just as it does when
    // the record is not a T.
    CDeployAction* At(size_t i) const {
        return i < list.Count() ? static_cast<CDeployAction*>(list.GetObjects()[i].get())
                                : nullptr;
    }
    template <typename T>
    T* As(size_t i) const {
        return dynamic_cast<T*>(At(i));
    }
    CActionFactory factory;
    CSerialList list;
    bool ok = false;
};

template <typename T>
std::unique_ptr<T> Make(const std::string& path) {
    return testscript::WithPath<T>(path);
}

// A newer writer's directory record: one more class level behind the body.
class NewerDirectory : public CDirectoryAction {
public:
    // Writes the whole directory record, then appends one section of its own holding extra and
    // note; any failed step makes the result -1.
    int Encode(unsigned char* destination, int available) const override {
        int used = CDirectoryAction::Encode(destination, available);
        int length = 0;
        if (!BeginEncodeSection(used, &length, &destination, &available) ||
            !EncodeSectionField(extra, &length, destination, available) ||
            !EncodeSectionField(note, &length, destination, available) ||
            !EndEncodeSection(length, destination))
            return -1;
        return used + length;
    }
    int GetEncodedSize() const override {
        // Adds the appended section to the directory record's size: two 4-byte words plus the
        // note's encoded text.
        return CDirectoryAction::GetEncodedSize() + 4 + 4 + TextSize(note);
    }
    uint32_t extra = 0xA5A5A5A5;
    std::string note = "newer";
};

// A newer writer's file record: one more field inside the body section.
class WiderFile : public CDeployAction {
public:
    // Carries the plain file type id, so the factory reads it back as a CFileAction.
    WiderFile() : CDeployAction(ACTION_FILE) {}
    // Encodes only the CDeployAction part, then writes its own body with path first and extra
    // after it, so a CFileAction reader finds path where it expects it and must skip extra.
    int Encode(unsigned char* destination, int available) const override {
        int used = CDeployAction::Encode(destination, available);
        int length = 0;
        if (!BeginEncodeSection(used, &length, &destination, &available) ||
            !EncodeSectionField(path, &length, destination, available) ||
            !EncodeSectionField(extra, &length, destination, available) ||
            !EndEncodeSection(length, destination))
            return -1;
        return used + length;
    }
    int GetEncodedSize() const override {
        return CDeployAction::GetEncodedSize() + 4 + TextSize(path) + 4;
    }
    std::string path;
    uint32_t extra = 77;
};

TEST(ScriptFormat, EmptyListIsEightBytes) {
    ScriptBuilder script;
    const std::string image = script.Bytes();
    // Header only: the total 8 equals the image's own length, and the count is 0.
    EXPECT_EQ(Bytes({0, 0, 0, 8, 0, 0, 0, 0}), image);
    Loaded loaded(image);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(0u, loaded.list.Count());
}

TEST(ScriptFormat, DirectoryRecordAndItsFile) {
    const std::string record = Bytes({0, 0, 0, 0x16, 0, 0, 0, 5, 9, 0, 0, 0, 0x0D, 0, 0, 0, 9, 3,
                                      0x44, 0x3A, 0x5C, 0x41});
    EXPECT_EQ(record, Record(*Make<CDirectoryAction>("D:\\A")));

    ScriptBuilder script;
    script.Directory("D:\\A");
    const std::string image = script.Bytes();
    // The total equals the whole 30-byte image, the 8 header bytes plus the 22-byte record, and
    // the count is one.
    EXPECT_EQ(Bytes({0, 0, 0, 0x1E, 0, 0, 0, 1}) + record, image);
    ASSERT_EQ(30u, image.size());

    Loaded loaded(image);
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(1u, loaded.list.Count());
    ASSERT_NE(nullptr, loaded.As<CDirectoryAction>(0));
    EXPECT_EQ(ACTION_DIRECTORY, loaded.At(0)->typeId);
    EXPECT_EQ("D:\\A", loaded.As<CDirectoryAction>(0)->path);
}

TEST(ScriptFormat, ShorterBodyLeavesTrailingFieldsConstructed) {
    // Records written by classes with fewer fields, then given another type.
    std::unique_ptr<CRegKeyAction> key(new CRegKeyAction());
    key->rootKey = 0x80000002u;
    key->keyPath = "Lorn";
    // Each record is written with fewer fields than the class its type id selects; the reader puts
    // the written values into that class's first fields, in order.
    key->typeId = ACTION_SERVICE;
    std::unique_ptr<CRegKeyAction> value(new CRegKeyAction());
    value->rootKey = 0x80000001u;
    value->keyPath = "Key";
    value->typeId = ACTION_REG_VALUE;
    std::unique_ptr<CFileAction> file = Make<CFileAction>("only");
    file->typeId = ACTION_FILE_EX;

    ScriptBuilder script;
    script.Add(std::move(key)).Add(std::move(value)).Add(std::move(file));
    Loaded loaded(script.Bytes());
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(3u, loaded.list.Count());

    CServiceAction* service = loaded.As<CServiceAction>(0);
    ASSERT_NE(nullptr, service);
    // rootKey's value lands in managerWord and keyPath in serviceName; every field after them
    // keeps its constructed value.
    EXPECT_EQ(0x80000002u, service->managerWord);
    EXPECT_EQ("Lorn", service->serviceName);
    EXPECT_EQ("", service->displayName);
    EXPECT_EQ(0u, service->serviceType);
    EXPECT_EQ(0u, service->startType);
    EXPECT_EQ("", service->binaryPath);
    EXPECT_EQ("", service->accountPassword);

    CRegValueAction* regValue = loaded.As<CRegValueAction>(1);
    ASSERT_NE(nullptr, regValue);
    EXPECT_EQ(0x80000001u, regValue->rootKey);
    EXPECT_EQ("Key", regValue->keyPath);
    EXPECT_EQ("", regValue->valueName);
    EXPECT_EQ(0u, regValue->valueType);
    EXPECT_EQ(0u, regValue->valueData.length);
    EXPECT_EQ(nullptr, regValue->oldData.data);

    CFileExAction* fileEx = loaded.As<CFileExAction>(2);
    ASSERT_NE(nullptr, fileEx);
    // The file's path is read into auxText, the first text field of CFileExAction, which leaves
    // path empty.
    EXPECT_EQ("only", fileEx->auxText);
    EXPECT_EQ("", fileEx->path);
}

TEST(ScriptFormat, NewerRecordsAreReadUpToWhatThisReaderKnows) {
    // Both records carry bytes this reader has no fields for.
    std::unique_ptr<NewerDirectory> newer(new NewerDirectory());
    newer->path = "C:\\New";
    std::unique_ptr<WiderFile> wider(new WiderFile());
    wider->path = "C:\\Wide.dll";

    ScriptBuilder script;
    script.Add(std::move(newer)).Add(std::move(wider)).File("C:\\After.dll");
    Loaded loaded(script.Bytes());
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(3u, loaded.list.Count());
    ASSERT_NE(nullptr, loaded.As<CDirectoryAction>(0));
    // The known fields come back intact, and extra and note are passed over.
    EXPECT_EQ("C:\\New", loaded.As<CDirectoryAction>(0)->path);
    ASSERT_NE(nullptr, loaded.As<CFileAction>(1));
    EXPECT_EQ("C:\\Wide.dll", loaded.As<CFileAction>(1)->path);
    // The record after them starts where they declared their ends.
    ASSERT_NE(nullptr, loaded.As<CFileAction>(2));
    EXPECT_EQ("C:\\After.dll", loaded.As<CFileAction>(2)->path);
}

TEST(ScriptFormat, UnknownTypesAreSteppedOver) {
    ScriptBuilder script;
    // The factory builds nothing for these type ids, as the six-entry result shows: the five
    // directories plus the final file.
    for (int type : {0, 5, 7, 13, 255}) {
        std::unique_ptr<CFileAction> unknown = Make<CFileAction>("unknown " + std::to_string(type));
        unknown->typeId = static_cast<uint8_t>(type);
        script.Directory("known " + std::to_string(type)).Add(std::move(unknown));
    }
    script.File("last");
    Loaded loaded(script.Bytes());
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(6u, loaded.list.Count());
    // The unknown records leave no gaps, so the directories sit at indexes 0 to 4.
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_NE(nullptr, loaded.As<CDirectoryAction>(i));
        EXPECT_EQ(0u, loaded.As<CDirectoryAction>(i)->path.find("known "));
    }
    ASSERT_NE(nullptr, loaded.As<CFileAction>(5));
    EXPECT_EQ("last", loaded.As<CFileAction>(5)->path);

    // Without a factory every record is a plain action that keeps its type.
    CSerialList plain;
    GuardedBytes image(script.Bytes());
    ASSERT_TRUE(DecodeScript(plain, image.data(), image.size()));
    // All eleven records: five directories, five unknowns and the last file; index 3 is the
    // unknown written after "known 5", and it keeps type 5.
    ASSERT_EQ(11u, plain.Count());
    EXPECT_EQ(5, static_cast<CDeployAction*>(plain.GetObjects()[3].get())->typeId);
}

TEST(ScriptFormat, SameRecordTwiceLoadsTwice) {
    ScriptBuilder script;
    script.File("%Windows%\\a.dll").File("%Windows%\\a.dll");
    Loaded loaded(script.Bytes());
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(2u, loaded.list.Count());
    // Two distinct objects with equal paths; identical records are neither merged nor shared.
    EXPECT_NE(loaded.At(0), loaded.At(1));
    EXPECT_EQ(loaded.As<CFileAction>(0)->path, loaded.As<CFileAction>(1)->path);
}

// The three-record script the malformed cases start from.
struct ThreeRecords {
    // The first record follows the 8-byte header, and each later one starts after the previous
    // record's encoded size.
    ThreeRecords() {
        script.Directory("%Windows%\\one").File("%Windows%\\two.dll").FileEx("aux", "three");
        image = script.Bytes();
        first = 8;
        second = first + ObjectSize(*script.List().GetObjects()[0]);
        third = second + ObjectSize(*script.List().GetObjects()[1]);
    }
    // Overwrites bytes.size() bytes at offset in a copy, so the length stays the same while the
    // bytes fit; image itself is never changed.
    std::string With(size_t offset, const std::string& bytes) const {
        std::string changed = image;
        changed.replace(offset, bytes.size(), bytes);
        return changed;
    }
    ScriptBuilder script;
    std::string image;
    size_t first, second, third;
};

TEST(ScriptFormat, MalformedScriptsFailWhole) {
    ThreeRecords s;
    // The unchanged image must load, so each case below fails only because of its one change.
    ASSERT_TRUE(Loaded(s.image).ok);
    struct Case {
        const char* name;
        std::string image;
    };
    // Offsets inside a record used here: its length at 0, base section length at +4, type byte at
    // +8, body section length at +9 and first body field at +13. The zero-length case writes
    // twelve bytes from 0: total 8, a huge count, and then a zero length for the first record at
    // offset 8.
    const Case cases[] = {
        {"empty file", ""},
        {"seven bytes", s.image.substr(0, 7)},
        {"negative total", s.With(0, Be32(0xFFFFFFF0u))},
        {"negative count", s.With(4, Be32(0xFFFFFFFFu))},
        {"count beyond the records", s.With(4, Be32(4))},
        {"huge count", s.With(4, Be32(0x7FFFFFFF))},
        {"third record's text kind", s.With(s.third + 17, Bytes({7}))},
        {"third record negative", s.With(s.third, Be32(0x80000000u))},
        {"third record past the end", s.With(s.third, Be32(0x7FFFFFFF))},
        {"second record's base section negative", s.With(s.second + 4, Be32(0xFFFFFFFEu))},
        {"second record's body section negative", s.With(s.second + 9, Be32(0xFFFFFFFFu))},
        {"first text past the end", s.With(s.first + 13, Be32(0x00100000))},
        // Its fields would run into the next record.
        {"record shorter than its fields", s.With(s.first, Be32(13))},
        // Would decode the same bytes again and again.
        {"zero-length record", s.With(0, Be32(8) + Be32(0x7FFFFFFF) + Be32(0))},
        {"unknown type past the end", s.With(s.third, Be32(0x1000)).replace(s.third + 8, 1, "\x05")},
    };
    // A failure must also leave the list empty rather than keep the records decoded before the
    // fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded(c.image);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(0u, loaded.list.Count());
    }
}

// The decoder's trace tells a tool which record and item stopped a script,
// so that no tool has to read the format a second time to say so.
TEST(ScriptFormat, TraceTiesAFailureToItsRecordAndItem) {
    ThreeRecords s;
    {
        GuardedBytes bytes(s.image);
        CActionFactory factory;
        CSerialList list;
        list.SetFactory(&factory);
        DecodeTrace trace(bytes.data());
        // The intact image has no fault and one object item per record, at the offsets
        // ThreeRecords computed.
        ASSERT_TRUE(DecodeScript(list, bytes.data(), bytes.size(), &trace));
        EXPECT_EQ(nullptr, trace.Fault());
        std::vector<long long> records;
        for (const DecodeTrace::Item& item : trace.items)
            if (item.type == TRACE_OBJECT)
                records.push_back(item.offset);
        EXPECT_EQ((std::vector<long long>{static_cast<long long>(s.first),
                                          static_cast<long long>(s.second),
                                          static_cast<long long>(s.third)}),
                  records);
    }
    struct Case {
        const char* name;
        std::string image;
        int element;  // record index, -1 for the header
        int type;
        int section;
        int field;
        int fault;
        size_t offset;
    };
    // A section or field of -1 means the fault sits at record or header level. For "count beyond
    // the records", a count of 4 sends the decoder looking for a fourth record, element 3, at the
    // image's end, where nothing remains.
    const Case cases[] = {
        {"seven bytes", s.image.substr(0, 7), -1, TRACE_HEADER, -1, -1, DECODE_FAULT_CUT, 4},
        {"negative total", s.With(0, Be32(0xFFFFFFF0u)), -1, TRACE_HEADER, -1, -1, DECODE_FAULT_NEGATIVE, 0},
        {"negative count", s.With(4, Be32(0xFFFFFFFFu)), -1, TRACE_HEADER, -1, -1, DECODE_FAULT_NEGATIVE, 4},
        {"count beyond the records", s.With(4, Be32(4)), 3, TRACE_OBJECT, -1, -1, DECODE_FAULT_CUT, s.image.size()},
        {"third record's text kind", s.With(s.third + 17, Bytes({7})), 2, TRACE_FIELD, 1, 0, DECODE_FAULT_TEXT_KIND, s.third + 13},
        {"third record negative", s.With(s.third, Be32(0x80000000u)), 2, TRACE_OBJECT, -1, -1, DECODE_FAULT_BELOW_4, s.third},
        {"second record's body section negative", s.With(s.second + 9, Be32(0xFFFFFFFFu)), 1, TRACE_SECTION, 1, -1, DECODE_FAULT_NEGATIVE, s.second + 9},
        {"first text past the end", s.With(s.first + 13, Be32(0x00100000)), 0, TRACE_FIELD, 1, 0, DECODE_FAULT_PAST_END, s.first + 13},
        // The record ends at its body section's length.
        {"record shorter than its fields", s.With(s.first, Be32(13)), 0, TRACE_FIELD, 1, 0, DECODE_FAULT_CUT, s.first + 13},
        {"unknown type past the end", s.With(s.third, Be32(0x1000)).replace(s.third + 8, 1, "\x05"), 2, TRACE_OBJECT, -1, -1, DECODE_FAULT_PAST_END, s.third},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBytes bytes(c.image);
        CActionFactory factory;
        CSerialList list;
        list.SetFactory(&factory);
        DecodeTrace trace(bytes.data());
        EXPECT_FALSE(DecodeScript(list, bytes.data(), bytes.size(), &trace));
        EXPECT_EQ(0u, list.Count());
        EXPECT_FALSE(Loaded(c.image).ok) << "the same verdict without a trace";
        const DecodeTrace::Item* fault = trace.Fault();
        ASSERT_NE(nullptr, fault);
        EXPECT_EQ(c.element, fault->element);
        EXPECT_EQ(c.type, fault->type);
        EXPECT_EQ(c.section, fault->section);
        EXPECT_EQ(c.field, fault->field);
        EXPECT_EQ(c.fault, fault->fault) << DecodeFaultToString(fault->fault);
        EXPECT_EQ(static_cast<long long>(c.offset), fault->offset);
    }
}

TEST(ScriptFormat, EveryCutScriptFails) {
    ThreeRecords s;
    // Every prefix, from empty through the bare header (which still counts three records) to one
    // byte short, must be refused.
    for (size_t cut = 0; cut < s.image.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(Loaded(s.image.substr(0, cut)).ok);
    }
}

TEST(ScriptFormat, HeaderTotalIsNotHeldAgainstTheFile) {
    ThreeRecords s;
    // The total is not checked: 0, 9 and the largest positive value all load all three records,
    // because the count and each record's length decide what is read.
    for (uint32_t total : {0u, 9u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(total);
        Loaded loaded(s.With(0, Be32(total)));
        EXPECT_TRUE(loaded.ok);
        EXPECT_EQ(3u, loaded.list.Count());
    }
    // Fewer records counted than present: the rest is not read.
    Loaded two(s.With(4, Be32(2)));
    EXPECT_TRUE(two.ok);
    EXPECT_EQ(2u, two.list.Count());
}

TEST(ScriptFormat, EveryTypeRoundTrips) {
    std::unique_ptr<CRegKeyAction> key(new CRegKeyAction());
    key->rootKey = 0x80000002u;
    key->keyPath = "Software\\Lorn\\\xD3\xCE\xCF\xB7";
    std::unique_ptr<CRegKeyRefAction> keyRef(new CRegKeyRefAction());
    keyRef->rootKey = 0x80000001u;
    keyRef->keyPath = "Software";
    std::unique_ptr<CRegValueAction> value(new CRegValueAction());
    value->rootKey = 0x80000002u;
    value->keyPath = "Software\\Lorn";
    value->valueName = "Path";
    value->reservedWord = 0;
    value->valueType = 1;
    value->valueData.New(8, 0);
    // The data holds zeros and high bytes, so it must round-trip by its length rather than as
    // text.
    memcpy(value->valueData.data, "a\0b\0\xFF\x5C\0\0", 8);
    value->oldType = 4;  // oldData stays empty
    std::unique_ptr<CFileExRawAction> raw(new CFileExRawAction());
    raw->auxText = "aux";
    raw->path = "%Windows%\\raw.dll";
    std::unique_ptr<CRegsvrCommandAction> regsvr(new CRegsvrCommandAction());
    regsvr->program = "regsvr32";
    regsvr->parameters = "/s %WorkPath%\\a.dll";
    std::unique_ptr<CServiceAction> service(new CServiceAction());
    service->managerWord = 1;
    service->serviceName = "LornSvc";
    service->displayName = "Lorn";
    service->desiredAccess = 0xF01FF;
    service->serviceType = 0x10;
    service->startType = 3;
    service->errorControl = 1;
    service->binaryPath = "%Windows%\\svc.exe";
    service->loadOrderGroup = "g";
    // Embedded zero: the explicit length 11 keeps both names.
    service->dependencies = std::string("RpcSs\0Tcpip", 11);
    service->serviceStartName = "LocalSystem";
    service->accountPassword = "pw";
    std::unique_ptr<CDllRegisterAction> dll(new CDllRegisterAction());
    dll->dllPath = "%WorkPath%\\b.dll";
    dll->auxText2 = "x";

    ScriptBuilder script;
    script.Add(std::move(key))
        .Add(std::move(keyRef))
        .Add(std::move(value))
        .File("%Desktop%\\Game.lnk")
        .FileEx("a", "%Windows%\\ex.dll")
        .Add(std::move(raw))
        .Directory("%Program Files%\\Lorn")
        .Add(std::move(regsvr))
        .Add(std::move(service))
        .Add(std::move(dll));
    Loaded loaded(script.Bytes());
    ASSERT_TRUE(loaded.ok);
    const CSerialList::Objects& written = script.List().GetObjects();
    ASSERT_EQ(written.size(), loaded.list.Count());
    // Expected type id of each record in the order added; 5 and 7 do not occur here, and those
    // values load as unknown in UnknownTypesAreSteppedOver.
    const int types[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 12};
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        const CSerializable& original = *written[i];
        CDeployAction* back = loaded.At(i);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(types[i], back->typeId);
        EXPECT_EQ(typeid(original), typeid(*back));
        // Each reloaded object re-encodes to the same bytes, so every field survived, including
        // those not checked one by one below.
        EXPECT_EQ(Record(original), Record(*back));
    }
    CRegValueAction* v = loaded.As<CRegValueAction>(2);
    ASSERT_NE(nullptr, v);
    ASSERT_EQ(8u, v->valueData.length);
    EXPECT_EQ(0, memcmp(v->valueData.data, "a\0b\0\xFF\x5C\0\0", 8));
    EXPECT_EQ(0u, v->oldData.length);
    EXPECT_EQ(4u, v->oldType);
    CServiceAction* svc = loaded.As<CServiceAction>(8);
    ASSERT_NE(nullptr, svc);
    EXPECT_EQ(std::string("RpcSs\0Tcpip", 11), svc->dependencies);
    EXPECT_EQ(0xF01FFu, svc->desiredAccess);
    EXPECT_EQ("pw", svc->accountPassword);
    EXPECT_EQ("aux", loaded.As<CFileExRawAction>(5)->auxText);
    EXPECT_EQ("%WorkPath%\\b.dll", loaded.As<CDllRegisterAction>(9)->dllPath);
}

}  // namespace
