// Writes the seed scripts of the fuzz run, with the product's encoder.
#include <cstdio>
#include <memory>
#include <string>

#include "common/DeployScript.h"

using testscript::ScriptBuilder;

// Writes four seed scripts into the folder given as the only argument; a wrong argument count
// exits 2, and any failed write makes the exit code 1 once all seeds have been tried.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    int failures = 0;
    // Counts a failed write instead of returning, so one seed that cannot be written does not stop
    // the others.
    auto write = [&](const char* name, const ScriptBuilder& script) {
        if (!script.WriteTo(dir + name))
            ++failures;
    };

    write("empty.lorn", ScriptBuilder());

    ScriptBuilder files;
    files.File("%Windows%\\system32\\a.dll")
        .File("%Desktop%\\Game.lnk")
        .FileEx("aux", "%Program Files%\\Lorn\\b.dat")
        .Directory("%AppData%\\Lorn");
    write("files.lorn", files);

    ScriptBuilder all;
    // Records built field by field and then handed to Add, which takes each one over through the
    // moved unique_ptr.
    std::unique_ptr<CRegKeyAction> key(new CRegKeyAction());
    key->rootKey = 0x80000002u;
    key->keyPath = "Software\\Lorn";
    std::unique_ptr<CRegKeyRefAction> keyRef(new CRegKeyRefAction());
    keyRef->keyPath = "Software";
    std::unique_ptr<CRegValueAction> value(new CRegValueAction());
    value->keyPath = "Software\\Lorn";
    value->valueName = "Path";
    value->valueType = 1;
    // Four bytes of value data: 'x' followed by three zero bytes, each set explicitly.
    value->valueData.New(4, 0);
    value->valueData.data[0] = 'x';
    value->valueData.data[1] = value->valueData.data[2] = value->valueData.data[3] = 0;
    std::unique_ptr<CFileExRawAction> raw(new CFileExRawAction());
    raw->path = "D:\\Tools\\y.dll";
    std::unique_ptr<CRegsvrCommandAction> regsvr(new CRegsvrCommandAction());
    regsvr->program = "regsvr32";
    regsvr->parameters = "/s %WorkPath%\\a.dll";
    std::unique_ptr<CServiceAction> service(new CServiceAction());
    service->serviceName = "LornSvc";
    service->binaryPath = "%Windows%\\svc.exe";
    // The explicit length 11 keeps the NUL between the two names; built from the literal alone,
    // the string would end at the first NUL.
    service->dependencies = std::string("RpcSs\0Tcpip", 11);
    std::unique_ptr<CDllRegisterAction> dll(new CDllRegisterAction());
    dll->dllPath = "%WorkPath%\\b.dll";
    all.Add(std::move(key))
        .Add(std::move(keyRef))
        .Add(std::move(value))
        .File("%Windows%\\\xD3\xCE\xCF\xB7.dll")
        .Add(std::move(raw))
        .Add(std::move(regsvr))
        .Add(std::move(service))
        .Add(std::move(dll));
    write("every_type.lorn", all);

    // An unknown type among known ones.
    ScriptBuilder unknown;
    // Built as a CFileAction, then given typeId 7 and placed between two Directory records, so the
    // decoder meets it in the middle of the list.
    std::unique_ptr<CFileAction> odd = testscript::WithPath<CFileAction>("x");
    odd->typeId = 7;
    unknown.Directory("a").Add(std::move(odd)).Directory("b");
    write("unknown_type.lorn", unknown);

    return failures == 0 ? 0 : 1;
}
