// The launcher's progress dialog: the window of the launch road
// (launch/LaunchRoad.h). Timer 1 calls the road's step; after each call the
// dialog shows what the road's view says. Closing the dialog ends it, and
// with it the road.
#pragma once

#include <windows.h>

#include <string>

#include "base/Dialog.h"
#include "launch/LaunchRoad.h"

class LauncherDialog : public Dialog {
public:
    static constexpr UINT_PTR STEP_TIMER_ID = 1;
    static constexpr UINT STEP_PERIOD_MS = 10;

    LauncherDialog();
    ~LauncherDialog() override;

    // The process's exit code once the dialog has ended (LaunchRoad::ExitCode).
    DWORD ExitCode() const { return road_.ExitCode(); }

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    void OnPaint();
    // Shows what the road's view says now.
    void ShowRoad();

    HICON icon_;
    ProgressCtrl progress_;
    LaunchRoad road_;
    // What is on screen already.
    std::string status_;
    bool hidden_ = false;
    bool placed_ = false;
};
