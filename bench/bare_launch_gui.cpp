// The floor for the launcher's start-up figure: a windowed program that only
// asks the shell to open game.exe beside it, as the launcher finally does.
#include <windows.h>
#include <shellapi.h>

#include "fs/PathUtil.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::string game = GetModuleDir() + "game.exe";
    ShellExecuteA(nullptr, "open", game.c_str(), "", nullptr, SW_SHOW);
    return 0;
}
