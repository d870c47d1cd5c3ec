#include <windows.h>

#include "app/LauncherApp.h"

// The one application object, constructed before WinMain runs.
static LauncherApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    theApp.InitInstance();
    return 0;
}
