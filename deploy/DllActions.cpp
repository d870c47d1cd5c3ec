#include "deploy/DllActions.h"

#include "base/ByteString.h"
#include "base/FaultGuard.h"
#include "base/Handles.h"
#include "base/SystemLibrary.h"
#include "base/WinText.h"
#include "deploy/ApplyStatus.h"

namespace {

const char kRegsvr[] = "regsvr32";
const char kUnregisterSilent[] = "/u /s";

typedef HRESULT(STDAPICALLTYPE* RegisterFn)();

struct RegisterCall {
    RegisterFn registerServer;
    HRESULT result;
};

void CallRegister(void* call) {
    RegisterCall* c = static_cast<RegisterCall*>(call);
    c->result = c->registerServer();
}

bool Contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

}  // namespace

std::string ResolveRegsvrProgram(const std::string& program) {
    if (!EqualsNoCaseMb(program, kRegsvr) && !EqualsNoCaseMb(program, "regsvr32.exe"))
        return program;
    wchar_t system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return program;
    return Utf8(system, n) + "\\regsvr32.exe";
}
std::string UnregisterParameters(const std::string& parameters) {
    if (Contains(parameters, kUnregisterSilent))
        return parameters;
    // Walk the blank-separated switches; a double-byte character never
    // holds a blank, so a byte walk is enough here.
    std::string out;
    bool found = false;
    size_t i = 0;
    while (i <= parameters.size()) {
        size_t end = parameters.find(' ', i);
        if (end == std::string::npos)
            end = parameters.size();
        std::string token = parameters.substr(i, end - i);
        if (token == "/s") {
            out += "/u ";
            found = true;
        }
        out += token;
        if (end < parameters.size())
            out += ' ';
        i = end + 1;
    }
    return found ? out : "/u " + parameters;
}

bool SplitRegsvrCommand(const std::string& program, const std::string& parameters,
                        std::string& runProgram, std::string& runParameters) {
    if (program.size() > 4) {
        runProgram = program;
        runParameters = parameters;
        return true;
    }
    if (program.size() == 4)
        return false;
    // The whole command line is in the parameters.
    size_t space = parameters.find(' ');
    if (space == std::string::npos || space == 0)
        return false;  // no program part: nothing the shell could run
    runProgram = parameters.substr(0, space);
    runParameters = parameters.substr(space + 1);
    return true;
}

namespace {

int CallServerExport(const std::string& path, const char* exportName, DWORD& error) {
    error = 0;
    // By its absolute path only: a bare or relative name would be looked
    // for in the current folder and along PATH.
    Module library(LoadLibraryByFullPath(path));
    if (!library) {
        error = GetLastError();
        return APPLY_FAILED;
    }
    RegisterFn serverExport = reinterpret_cast<RegisterFn>(
        reinterpret_cast<void*>(GetProcAddress(library.get(), exportName)));
    if (serverExport == nullptr) {
        error = GetLastError();
        return APPLY_FAILED;
    }
    // A registration that raises an exception is a failed action, not the end of
    // the launch: the deployment runs again on every start.
    RegisterCall call = {serverExport, E_FAIL};
    DWORD faultCode = 0;
    if (!RunFaultGuarded(&CallRegister, &call, faultCode)) {
        // What the abandoned call left behind (a hook, a thread, a window
        // procedure) may still run its code: it stays loaded.
        library.release();
        error = faultCode;
        return APPLY_FAILED;
    }
    if (FAILED(call.result)) {
        error = static_cast<DWORD>(call.result);
        return APPLY_FAILED;
    }
    return APPLY_DONE;
}

}  // namespace

int RegisterLibrary(const std::string& path, DWORD& error) {
    return CallServerExport(path, "DllRegisterServer", error);
}

int UnregisterLibrary(const std::string& path, DWORD& error) {
    return CallServerExport(path, "DllUnregisterServer", error);
}
