/* A DLL planted under the name of a system DLL: when any process loads it,
 * it appends "<its file name>|<the program>" to plantmark.log beside
 * itself. It needs nothing but kernel32 and has no C runtime, so it can
 * stand in for any name, the C runtime's own included. */
#include <windows.h>

static void Append(char* text, const char* more) {
    lstrcatA(text, more);
}

BOOL WINAPI PlantEntry(HINSTANCE self, DWORD reason, LPVOID reserved) {
    char dll[MAX_PATH];
    char program[MAX_PATH];
    char line[2 * MAX_PATH + 4];
    char log[MAX_PATH + 16];
    char* name;
    char* slash;
    DWORD written;
    HANDLE file;
    int attempt;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    dll[0] = program[0] = '\0';
    GetModuleFileNameA(self, dll, MAX_PATH);
    GetModuleFileNameA(NULL, program, MAX_PATH);
    name = dll;
    for (slash = dll; *slash; ++slash) {
        if (*slash == '\\')
            name = slash + 1;
    }
    line[0] = '\0';
    Append(line, name);
    Append(line, "|");
    Append(line, program);
    Append(line, "\r\n");
    lstrcpynA(log, dll, (int)(name - dll) + 1);
    Append(log, "plantmark.log");
    for (attempt = 0; attempt < 100; ++attempt) {
        file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            WriteFile(file, line, (DWORD)lstrlenA(line), &written, NULL);
            CloseHandle(file);
            break;
        }
        Sleep(10);
    }
    return TRUE;
}
