// The launcher's progress dialog. Timer 1 drives the launch, one step per
// tick: poll a running installer, examine the next prerequisite component,
// and once the list is exhausted start the game and end the dialog.
#pragma once

#include <windows.h>

#include <string>

#include "base/Dialog.h"
#include "base/Handles.h"
#include "deploy/DeployEngine.h"

class LauncherDialog : public Dialog {
public:
    static constexpr UINT_PTR STEP_TIMER_ID = 1;
    static constexpr UINT STEP_PERIOD_MS = 10;
    static constexpr int PULSE_MAX = 200;

    LauncherDialog();
    ~LauncherDialog() override;

    // One step of the launch.
    void LaunchStep();

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    void OnTimer(UINT_PTR id);
    void OnPaint();
    HICON OnQueryDragIcon() const { return icon_; }

    // Examines one component; may leave an installer running.
    void CheckComponent(const std::string& key);
    // The final branch: the game is started and the dialog ends.
    void StartGame();

    HICON icon_;
    ProgressCtrl progress_;
    Handle installer_;
    // For the launch log: the number of the component last examined, and
    // when its installer started.
    int componentNumber_ = 0;
    DWORD installerStart_ = 0;
    CDeployEngine deploy_;
};
