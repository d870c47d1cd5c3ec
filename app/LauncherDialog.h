// The launcher's progress dialog: the window of the launch road
// (launch/LaunchRoad.h). Timer 1 calls the road's step; the road tells the
// dialog what to show. Closing the dialog ends it, and with it the road.
#pragma once

#include <windows.h>

#include <string>

#include "base/Dialog.h"
#include "launch/LaunchRoad.h"

class LauncherDialog : public Dialog, private RoadView {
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

    // RoadView
    void ShowStatus(const std::string& text) override;
    void ShowPulse(int position) override;
    void ShowWindowNow(bool shown) override;
    void MoveOver(HWND other) override;
    void StopSteps() override;
    void End(INT_PTR result) override;
    HWND Window() const override { return hwnd(); }

    HICON icon_;
    ProgressCtrl progress_;
    LaunchRoad road_;
};
