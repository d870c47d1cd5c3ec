#include "deploy/DllActions.h"

#include <windows.h>
#include <shellapi.h>

#include "base/ByteString.h"
#include "base/FaultGuard.h"
#include "base/Handles.h"
#include "base/SystemLibrary.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"
#include "deploy/PathMacros.h"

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

// True when the shell started the program; it is not waited for.
bool Run(const std::string& program, const std::string& parameters, int show) {
    HINSTANCE started = ShellExecuteA(nullptr, "open", ResolveRegsvrProgram(program).c_str(),
                                      parameters.c_str(), nullptr, show);
    // Values up to 32 are the shell's error codes.
    return reinterpret_cast<INT_PTR>(started) > 32;
}

// The record's texts with folders and the work directory filled in. False
// when the record does not mention regsvr32 or a folder cannot be supplied.
bool SelectCommand(const CRegsvrCommandAction& action, const std::string& workDir,
                   std::string& program, std::string& parameters) {
    if (!Contains(action.program, kRegsvr) && !Contains(action.parameters, kRegsvr))
        return false;
    program = ExpandActionText(action.program, workDir);
    parameters = ExpandActionText(action.parameters, workDir);
    return (program.empty() == action.program.empty()) &&
           (parameters.empty() == action.parameters.empty());
}

}  // namespace

std::string ResolveRegsvrProgram(const std::string& program) {
    if (!EqualsNoCaseMb(program, kRegsvr) && !EqualsNoCaseMb(program, "regsvr32.exe"))
        return program;
    char system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryA(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return program;
    return std::string(system) + "\\regsvr32.exe";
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

int CRegsvrCommandAction::Install(const std::string& workDir) {
    return InstallAction(*this, workDir) == APPLY_DONE ? 1 : 0;
}

int CRegsvrCommandAction::Uninstall(const std::string& workDir) {
    std::string p, a, runProgram, runParameters;
    if (!SelectCommand(*this, workDir, p, a))
        return 0;
    if (Contains(p, kUnregisterSilent) || Contains(a, kUnregisterSilent))
        return 0;  // already an unregistration
    if (!SplitRegsvrCommand(p, a, runProgram, runParameters))
        return 0;
    return Run(runProgram, UnregisterParameters(runParameters), SW_SHOW) ? 1 : 0;
}

int RegisterLibrary(const std::string& path, DWORD& error) {
    error = 0;
    // By its absolute path only: a bare or relative name would be looked
    // for in the current folder and along PATH.
    Module library(LoadLibraryByFullPath(path));
    if (!library) {
        error = GetLastError();
        return APPLY_FAILED;
    }
    RegisterFn registerServer = reinterpret_cast<RegisterFn>(
        reinterpret_cast<void*>(GetProcAddress(library.get(), "DllRegisterServer")));
    if (registerServer == nullptr) {
        error = GetLastError();
        return APPLY_FAILED;
    }
    // A DLL whose registration faults is a failed action, not the end of
    // the launch: the deployment runs again on every start.
    RegisterCall call = {registerServer, E_FAIL};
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

int CDllRegisterAction::Install(const std::string& workDir) {
    return InstallAction(*this, workDir) == APPLY_DONE ? 1 : 0;
}

int CDllRegisterAction::Uninstall(const std::string& workDir) {
    std::string path = ExpandActionText(dllPath, workDir);
    if (path.empty())
        return 0;
    return Run(kRegsvr, " /u \"" + path + "\"", SW_HIDE) ? 1 : 0;
}
