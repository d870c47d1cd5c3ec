#include "app/LauncherApp.h"

#include <windows.h>

#include <commctrl.h>

#include "app/LauncherDialog.h"
#include "res/Texts.h"

bool LauncherApp::InitInstance() {
    InitCommonControls();
    SetRegistryKey(texts::kRegistryKey);
    {
        LauncherDialog dialog;
        dialog.DoModal();
    }
    return false;
}
