#include "common/DialogWatch.h"

namespace {
struct FindState {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindDialogOf(HWND hwnd, LPARAM param) {
    FindState* state = reinterpret_cast<FindState*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof(cls));
    if (pid == state->pid && lstrcmpA(cls, "#32770") == 0) {
        state->found = hwnd;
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
    char buffer[1024] = {};
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(item, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, 500, &result) == 0)
        return false;
    text = buffer;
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
        if (dialog != nullptr && ReadItemText(dialog, 1001, text) &&
            (seen.empty() || seen.back() != text))
            seen.push_back(text);
    }
    return seen;
}
