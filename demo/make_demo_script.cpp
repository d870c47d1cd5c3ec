// Writes the demo package's deployment script with the product's encoder.
//   make_demo_script.exe <output reg.lorn>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"

namespace {

// This is the 32-bit value of HKEY_CURRENT_USER, stored as a plain number in the records.
const unsigned int kHkcu = 0x80000001u;
const char kKey[] = "Software\\LornDemo\\Game";

// Creates a default record and gives its ownership to the list. The caller gets back a raw
// pointer, which it uses to fill in the record's fields.
template <typename T>
T* Add(CSerialList& list) {
    T* action = new T();
    list.Append(std::unique_ptr<CSerializable>(action));
    return action;
}

// Copies the bytes only when buffer.New reports success; otherwise nothing is copied.
void SetData(CDataBuf& buffer, const void* bytes, unsigned int size) {
    if (buffer.New(size, 0))
        memcpy(buffer.data, bytes, size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_demo_script <output reg.lorn>\n");
        return 2;
    }
    CSerialList list;

    CRegKeyAction* key = Add<CRegKeyAction>(list);
    key->rootKey = kHkcu;
    key->keyPath = kKey;

    CRegValueAction* installPath = Add<CRegValueAction>(list);
    installPath->rootKey = kHkcu;
    installPath->keyPath = kKey;
    installPath->valueName = "InstallPath";
    installPath->valueType = REG_SZ;
    // 11 bytes is the 10 characters of "%WorkPath%" plus the terminating null, so the REG_SZ data
    // includes its terminator.
    SetData(installPath->valueData, "%WorkPath%", 11);

    CRegValueAction* version = Add<CRegValueAction>(list);
    version->rootKey = kHkcu;
    version->keyPath = kKey;
    version->valueName = "Version";
    version->valueType = REG_DWORD;
    const DWORD one = 1;
    // REG_DWORD data is the 4 bytes of the DWORD value 1.
    SetData(version->valueData, &one, sizeof(one));

    Add<CDirectoryAction>(list)->path = "%AppData%\\LornDemoSaves";
    Add<CFileAction>(list)->path = "%Windows%\\lorn_demo.ini";

    // The demo COM server: once in process, once through regsvr32.
    Add<CDllRegisterAction>(list)->dllPath = "%WorkPath%\\demo_com.dll";
    CRegsvrCommandAction* regsvr = Add<CRegsvrCommandAction>(list);
    regsvr->program = "regsvr32";
    regsvr->parameters = "/s %WorkPath%\\demo_com.dll";

    std::string bytes = EncodeScript(list);
    // An empty encoding is treated as a failure, and no file is written.
    if (bytes.empty())
        return 1;
    FILE* out = fopen(argv[1], "wb");
    if (!out)
        return 1;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose runs before ok is checked, so the file is closed even after a short write. A failed
    // close, such as an unflushed buffer, also makes the run fail.
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
