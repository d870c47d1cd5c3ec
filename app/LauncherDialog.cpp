#include "app/LauncherDialog.h"

#include "res/resource.h"

LauncherDialog::LauncherDialog()
    : Dialog(IDD_LAUNCHER_DIALOG, nullptr),
      icon_(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      road_(*this) {}

LauncherDialog::~LauncherDialog() {}

void LauncherDialog::DoDataExchange() {
    progress_.Attach(GetItem(IDC_PROGRESS));
}

bool LauncherDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    SetIcon(icon_, true);
    SetIcon(icon_, false);
    progress_.SetRange(0, LaunchRoad::PULSE_MAX);
    if (!road_.Begin())
        return false;
    SetTimer(STEP_TIMER_ID, STEP_PERIOD_MS);
    return true;
}

bool LauncherDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    switch (msg) {
    case WM_PAINT:
        if (!IsIconic())
            return false;
        OnPaint();
        result = TRUE;
        return true;
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<INT_PTR>(icon_);
        return true;
    case WM_TIMER:
        if (static_cast<UINT_PTR>(wParam) == STEP_TIMER_ID)
            road_.Step();
        return false;  // the defaults see every tick too
    default:
        return Dialog::OnMessage(msg, wParam, lParam, result);
    }
}

void LauncherDialog::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd(), &client);
    int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(hwnd(), &ps);
}

void LauncherDialog::ShowStatus(const std::string& text) {
    SetItemText(IDC_STATUS, text);
}

void LauncherDialog::ShowPulse(int position) {
    progress_.SetPos(position);
}

void LauncherDialog::ShowWindowNow(bool shown) {
    ShowWindow(hwnd(), shown ? SW_SHOW : SW_HIDE);
}

void LauncherDialog::MoveOver(HWND other) {
    RECT place;
    if (GetWindowRect(other, &place))
        SetWindowPos(hwnd(), nullptr, place.left, place.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void LauncherDialog::StopSteps() {
    KillTimer(STEP_TIMER_ID);
}

void LauncherDialog::End(INT_PTR result) {
    EndDialog(result);
}
