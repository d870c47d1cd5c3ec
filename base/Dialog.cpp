/*
 * Wraps a dialog template from the module's resources in an object. DoModal hands the object's
 * address to the system, and the static procedure stores it on WM_INITDIALOG. It then routes every
 * later message to the virtual handlers, which derived dialogs override. ProgressCtrl passes a
 * range and a position to its progress bar by messages.
 */
#include "base/Dialog.h"

#include <commctrl.h>

#include "base/WinText.h"

void ProgressCtrl::SetRange(int low, int high) {
    // MAKELPARAM keeps 16 bits of each bound, so the range is limited to what fits in those bits.
    SendMessageW(hwnd_, PBM_SETRANGE, 0, MAKELPARAM(low, high));
}

void ProgressCtrl::SetPos(int pos) {
    SendMessageW(hwnd_, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

int ProgressCtrl::GetPos() const {
    return static_cast<int>(SendMessageW(hwnd_, PBM_GETPOS, 0, 0));
}

Dialog::Dialog(int templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() {}

INT_PTR Dialog::DoModal() {
    // A Unicode dialog, so its texts are shown as they are on any system.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), parent_,
                           &Dialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

void Dialog::EndDialog(INT_PTR result) {
    ::EndDialog(hwnd_, result);
}

HWND Dialog::GetItem(int id) const {
    return GetDlgItem(hwnd_, id);
}

bool Dialog::SetItemText(int id, const std::string& text) {
    return SetDlgItemTextW(hwnd_, id, Wide(text).c_str()) != FALSE;
}

bool Dialog::SetTimer(UINT_PTR id, UINT periodMs) {
    return ::SetTimer(hwnd_, id, periodMs, nullptr) != 0;
}

bool Dialog::KillTimer(UINT_PTR id) {
    return ::KillTimer(hwnd_, id) != FALSE;
}

void Dialog::SetIcon(HICON icon, bool big) {
    SendMessageW(hwnd_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool Dialog::IsIconic() const {
    return ::IsIconic(hwnd_) != FALSE;
}

bool Dialog::OnInitDialog() {
    DoDataExchange();
    return true;
}

bool Dialog::OnMessage(UINT msg, WPARAM wParam, LPARAM, INT_PTR& result) {
    // The defaults of a dialog without buttons: Enter confirms, Escape and
    // the close box cancel; both end the dialog at once.
    if (msg == WM_COMMAND) {
        WORD id = LOWORD(wParam);
        if (id == IDOK || id == IDCANCEL) {
            // The command id becomes the result that DoModal returns.
            EndDialog(id);
            result = TRUE;
            return true;
        }
    }
    return false;
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Dialog* self;
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lParam);
        // The pointer kept in DWLP_USER finds the object for every later message.
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        // hwnd_ is set before OnInitDialog so that overrides can already use hwnd() and the item
        // calls.
        self->hwnd_ = hwnd;
        return self->OnInitDialog() ? TRUE : FALSE;
    }
    self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no object yet and get the default handling.
    if (self == nullptr)
        return FALSE;
    INT_PTR result = FALSE;
    if (!self->OnMessage(msg, wParam, lParam, result))
        return FALSE;
    return result;
}
