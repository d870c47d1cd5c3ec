// The launcher's progress dialog. Timer 1 drives the launch, one step per
// tick: poll a running installer, examine the next prerequisite component,
// and once the list is exhausted start the game and end the dialog.
//
// Rights (Elevation.h): a process without an administrator's full token
// first decides whether there is work. Without work it runs the components
// (all installed) and starts the game. With work it asks for rights on the
// first tick, once its dialog shows: granted, it hides its dialog and waits
// for the elevated process, then starts the game itself; declined, it runs
// the road with the rights it has. The elevated process (/apply) runs the
// components and the script and ends without starting the game; it ends as
// a close does when the first process goes away.
#pragma once

#include <windows.h>

#include <string>

#include "base/Dialog.h"
#include "app/WorkDecision.h"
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

    // The process's exit code once the dialog has ended: 0, or for the
    // elevated process APPLY_EXIT_DONE or APPLY_EXIT_CLOSED.
    DWORD ExitCode() const { return exitCode_; }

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
    // The final branch: the script is applied, the game is started (not by
    // the elevated process) and the dialog ends.
    void StartGame();
    // Starts the elevated process; on failure the road goes on here.
    void AskForRights();
    // Polls the elevated process and goes on as its exit code says.
    void WaitForElevated();

    enum Stage {
        STAGE_ROAD,    // components, script, game
        STAGE_ASK,     // the next tick asks for rights
        STAGE_ASKING,  // inside the request (the system's prompt may pump messages)
        STAGE_WAIT,    // the elevated process does the work
    };

    HICON icon_;
    ProgressCtrl progress_;
    Handle installer_;
    // For the launch log: the number of the component last examined, and
    // when its installer started.
    int componentNumber_ = 0;
    DWORD installerStart_ = 0;
    CDeployEngine deploy_;

    Stage stage_ = STAGE_ROAD;
    bool applying_ = false;    // the elevated process started for the work
    bool elevated_ = false;    // full rights (and no /asinvoker)
    bool skipDeploy_ = false;  // the script has nothing to do here
    bool decided_ = false;     // decision_ holds this launch's decision
    WorkDecision decision_;
    std::string rights_;       // how rights went, for the launch log
    bool logWanted_ = false;   // /log or [Option] Log=1
    DWORD launchTick_ = 0;
    Handle firstProcess_;      // applying_: the first process, watched
    Handle elevatedProcess_;   // STAGE_WAIT: the elevated process
    DWORD exitCode_ = 0;
};
