#include "app/LauncherApp.h"

#include <windows.h>

#include <commctrl.h>

#include "app/LauncherDialog.h"
#include "base/SystemLibrary.h"
#include "res/Texts.h"

namespace {

typedef BOOL(WINAPI* InitCommonControlsExFn)(const INITCOMMONCONTROLSEX* controls);

// The progress bar's window class. Common controls come from the system
// folder, or in version 6 through the manifest; the library stays loaded
// for the life of the process.
void InitProgressControl() {
    HMODULE controls = LoadSystemLibrary("comctl32.dll");
    if (!controls)
        return;
    InitCommonControlsExFn init = reinterpret_cast<InitCommonControlsExFn>(
        reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
    if (!init)
        return;
    INITCOMMONCONTROLSEX classes;
    classes.dwSize = sizeof(classes);
    classes.dwICC = ICC_PROGRESS_CLASS;
    init(&classes);
}

}  // namespace

bool LauncherApp::InitInstance() {
    InitProgressControl();
    SetRegistryKey(texts::kRegistryKey);
    {
        LauncherDialog dialog;
        dialog.DoModal();
        exitCode_ = dialog.ExitCode();
    }
    return false;
}
