/*
 * Runs the launch road on a 10 ms timer and shows its view after each step: the status text, the
 * progress pulse, a one-time move over another window, hiding and showing, and the end of the
 * dialog with the road's result. Copies of what is already shown keep each tick from repeating the
 * same window calls.
 */
#include "app/LauncherDialog.h"

#include "res/resource.h"

LauncherDialog::LauncherDialog()
    : Dialog(IDD_LAUNCHER_DIALOG, nullptr),
      icon_(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

LauncherDialog::~LauncherDialog() {}

void LauncherDialog::DoDataExchange() {
    progress_.Attach(GetItem(IDC_PROGRESS));
}

bool LauncherDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    SetIcon(icon_, true);
    SetIcon(icon_, false);
    progress_.SetRange(0, LaunchRoad::PULSE_MAX);
    // ShowRoad runs before the check so that whatever Begin left in the view reaches the screen,
    // an ended road included; returning false keeps the system from setting the focus.
    const bool going = road_.Begin(hwnd());
    ShowRoad();
    if (!going)
        return false;
    // No timer when Begin already ended the road, since ShowRoad has then called EndDialog.
    if (!road_.View().ended)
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
        if (static_cast<UINT_PTR>(wParam) == STEP_TIMER_ID) {
            road_.Step();
            ShowRoad();
        }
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
    // Centres the icon: a 36-pixel client width and a 32-pixel icon give (36 - 32 + 1) / 2 = 2.
    int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(hwnd(), &ps);
}

void LauncherDialog::ShowRoad() {
    const RoadView& view = road_.View();
    if (view.status != status_) {
        status_ = view.status;
        SetItemText(IDC_STATUS, status_);
    }
    progress_.SetPos(view.pulse);
    // placed_ is set before the move, so the dialog is placed at most once, even when
    // GetWindowRect fails.
    if (view.placeOver && !placed_) {
        placed_ = true;
        RECT place;
        if (GetWindowRect(view.placeOver, &place))
            SetWindowPos(hwnd(), nullptr, place.left, place.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (view.hidden != hidden_) {
        hidden_ = view.hidden;
        ShowWindow(hwnd(), hidden_ ? SW_HIDE : SW_SHOW);
    }
    if (view.ended) {
        KillTimer(STEP_TIMER_ID);
        EndDialog(view.result);
    }
}
