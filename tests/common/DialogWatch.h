// Finding and reading the launcher's dialog from another process.
#pragma once

#include <windows.h>

#include <string>

#include "base/ByteString.h"

// The dialog (class #32770) of the given process, or null.
HWND FindProcessDialog(DWORD pid);

// The text of a dialog item as UTF-8, read as UTF-16 (WM_GETTEXT to the W
// window procedure) with a message the dialog answers between its timer
// ticks. False when the dialog did not answer.
bool ReadItemText(HWND dialog, int id, std::string& text);

// Reads the status line (item 1001) of the process's dialog until the
// process ends or timeoutMs passes; each distinct text is appended once, in
// the order seen.
StringList WatchStatusLine(HANDLE process, DWORD pid, DWORD timeoutMs);
