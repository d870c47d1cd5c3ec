// A thin modal dialog over the Win32 dialog API: what the launcher's progress
// dialog needs and nothing more.
#pragma once

#include <windows.h>

#include <string>

// A progress bar control bound to a dialog item.
class ProgressCtrl {
public:
    void Attach(HWND hwnd) { hwnd_ = hwnd; }
    HWND hwnd() const { return hwnd_; }
    void SetRange(int low, int high);
    void SetPos(int pos);
    int GetPos() const;

private:
    HWND hwnd_ = nullptr;
};

class Dialog {
public:
    Dialog(int templateId, HWND parent);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog modally from the executable's resources; returns the
    // result given to EndDialog, or -1 when the dialog could not be created.
    INT_PTR DoModal();
    void EndDialog(INT_PTR result);

    HWND hwnd() const { return hwnd_; }
    HWND GetItem(int id) const;
    // text is UTF-8.
    bool SetItemText(int id, const std::string& text);
    bool SetTimer(UINT_PTR id, UINT periodMs);
    bool KillTimer(UINT_PTR id);
    // Sets the big (true) or small (false) icon of the dialog window.
    void SetIcon(HICON icon, bool big);
    bool IsIconic() const;

protected:
    // Binds control objects to their items; runs inside the base
    // OnInitDialog.
    virtual void DoDataExchange() {}
    // WM_INITDIALOG. Returns true to let the system set the focus.
    virtual bool OnInitDialog();
    // Every other message. Return true when handled and set result to the
    // dialog procedure's return value; false passes it to the defaults.
    virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    int templateId_;
    HWND parent_;
    HWND hwnd_ = nullptr;
};
