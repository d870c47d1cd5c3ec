// The macro table, kept free of the shell's calls so that the publisher's
// tool can read the same names on any system.
#include "deploy/PathMacros.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
// The shell folder numbers the table names, for builds without the Windows
// headers (the tool only reads the macro texts there).
enum {
    CSIDL_DESKTOPDIRECTORY = 0x0010,
    CSIDL_STARTMENU = 0x000B,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_APPDATA = 0x001A,
    CSIDL_LOCAL_APPDATA = 0x001C,
    CSIDL_COMMON_APPDATA = 0x0023,
    CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019,
    CSIDL_COMMON_STARTMENU = 0x0016,
    CSIDL_COMMON_DOCUMENTS = 0x002E,
    CSIDL_PROGRAM_FILES = 0x0026,
    CSIDL_PROGRAM_FILES_COMMON = 0x002B,
};
#endif

const PathMacro PATH_MACROS[] = {
    {"%Windows%\\", MACRO_FOLDER_WINDOWS},
    {"%Program Files%\\", CSIDL_PROGRAM_FILES},
    {"%Desktop%\\", CSIDL_DESKTOPDIRECTORY},
    {"%AllUserDesktop%\\", CSIDL_COMMON_DESKTOPDIRECTORY},
    {"%StartMenu%\\", CSIDL_STARTMENU},
    {"%AUStartMenu%\\", CSIDL_COMMON_STARTMENU},
    {"%Document%\\", CSIDL_PERSONAL},
    {"%AppData%\\", CSIDL_APPDATA},
    {"%LocalAppData%\\", CSIDL_LOCAL_APPDATA},
    {"%CommonAppData%\\", CSIDL_COMMON_APPDATA},
    {"%AllUserDocuments%\\", CSIDL_COMMON_DOCUMENTS},
    {"%ProgramCommon%\\", CSIDL_PROGRAM_FILES_COMMON},
};
const size_t PATH_MACRO_COUNT = sizeof(PATH_MACROS) / sizeof(PATH_MACROS[0]);

const char WORK_PATH_MACRO[] = "%WorkPath%";

