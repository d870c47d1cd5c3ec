#include <windows.h>

#include "app/LauncherApp.h"
#include "base/SystemLibrary.h"

// The one application object, constructed before WinMain runs.
static LauncherApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything can load a DLL by name: never from the game folder.
    RestrictDllSearch();
    theApp.InitInstance();
    return static_cast<int>(theApp.ExitCode());
}
