/*
 * Finds another process's dialog and reads its status line from outside that process.
 * FindProcessDialog has EnumWindows call a callback that stops at the first top-level window owned
 * by the pid with the standard dialog class. WatchStatusLine polls in a loop, finds the dialog
 * again whenever it is missing or destroyed, reads item 1001 through ReadItemText, and records the
 * text only when it changes.
 */
#include "common/DialogWatch.h"

#include "base/WinText.h"

namespace {
struct FindState {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindDialogOf(HWND hwnd, LPARAM param) {
    FindState* state = reinterpret_cast<FindState*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (pid == state->pid && lstrcmpW(cls, L"#32770") == 0) {
        state->found = hwnd;
        // Returning FALSE stops the enumeration at the first match, so when a process has several
        // dialogs, the first one in enumeration order is the one returned.
        return FALSE;
    }
    return TRUE;
}
}  // namespace

HWND FindProcessDialog(DWORD pid) {
    FindState state = {pid, nullptr};
    EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&state));
    return state.found;
}

bool ReadItemText(HWND dialog, int id, std::string& text) {
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr)
        return false;
    wchar_t buffer[1024] = {};
    DWORD_PTR result = 0;
    // The 500 ms limit and SMTO_ABORTIFHUNG make a busy or hung dialog give false instead of
    // blocking the watcher; the 1024-character buffer includes the terminator.
    if (SendMessageTimeoutW(item, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, 500, &result) == 0)
        return false;
    text = Utf8(buffer);
    return true;
}

StringList WatchStatusLine(HANDLE process, DWORD pid, DWORD timeoutMs) {
    StringList seen;
    DWORD start = GetTickCount();
    HWND dialog = nullptr;
    while (WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
           GetTickCount() - start < timeoutMs) {
        if (dialog == nullptr || !IsWindow(dialog))
            dialog = FindProcessDialog(pid);
        std::string text;
        // A text is compared only with the last entry, so the sequence A, B, A is recorded as
        // three entries.
        if (dialog != nullptr && ReadItemText(dialog, 1001, text) &&
            (seen.empty() || seen.back() != text))
            seen.push_back(text);
    }
    return seen;
}
