// Stand-ins for the native (Linux) build of the script decoder. The decoder
// needs only the record layouts, but the record classes' tables of virtual
// operations name the Windows actions, so those must exist to link. None of
// them runs natively; each ends the program if it ever does.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "deploy/Codec.h"
#include "deploy/DeployAction.h"
#include "log/Log.h"

void LogMessage(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "[%d] ", level);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

namespace {
int WindowsOnly() {
    fprintf(stderr, "a deployment action ran in the native build\n");
    abort();
}
}  // namespace

#define LORN_NATIVE_ACTION(Class, Operation) \
    int Class::Operation(const std::string&) { return WindowsOnly(); }

LORN_NATIVE_ACTION(CFileAction, Collect)
LORN_NATIVE_ACTION(CFileAction, Install)
LORN_NATIVE_ACTION(CFileAction, Uninstall)
LORN_NATIVE_ACTION(CFileExAction, Collect)
LORN_NATIVE_ACTION(CFileExAction, Install)
LORN_NATIVE_ACTION(CFileExAction, Uninstall)
LORN_NATIVE_ACTION(CFileExRawAction, Uninstall)
LORN_NATIVE_ACTION(CDirectoryAction, Install)
LORN_NATIVE_ACTION(CDirectoryAction, Uninstall)
LORN_NATIVE_ACTION(CRegKeyAction, Install)
LORN_NATIVE_ACTION(CRegKeyAction, Uninstall)
LORN_NATIVE_ACTION(CRegValueAction, Install)
LORN_NATIVE_ACTION(CRegValueAction, Uninstall)
LORN_NATIVE_ACTION(CRegsvrCommandAction, Install)
LORN_NATIVE_ACTION(CRegsvrCommandAction, Uninstall)
LORN_NATIVE_ACTION(CServiceAction, Install)
LORN_NATIVE_ACTION(CServiceAction, Uninstall)
LORN_NATIVE_ACTION(CDllRegisterAction, Install)
LORN_NATIVE_ACTION(CDllRegisterAction, Uninstall)
