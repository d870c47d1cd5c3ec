// The launch road: what this process does, in which order, decided once at
// the start from its command line and its token.
//
// Roles:
//   ROLE_PLAYER    runs with the player's rights (or was told /asinvoker).
//                  It decides whether there is work (WorkDecision.h). With
//                  none it examines the components (all installed), applies
//                  the per-user records that would change something, and
//                  starts the game. With work it asks for rights once its
//                  dialog shows: granted, it hides its dialog, waits for
//                  the worker, applies the per-user records and starts the
//                  game itself; declined or failed, it does the work with
//                  the rights it has.
//   ROLE_ELEVATED  has full rights from the start: the whole road here,
//                  registrations recorded.
//   ROLE_WORKER    started elevated by a player's process ("/apply
//                  WINDOW", with "/repair" or "/uninstall" when asked
//                  for): the components and the script, registrations
//                  already done left out and the new ones recorded; it ends
//                  without starting the game, and ends as a close does when
//                  the player's process goes away. It leaves the per-user
//                  records (IsPerUserRecord) to the player's process: it may
//                  run as an administrator's account, not the player's.
//
// With "/uninstall" the road undoes what the ledger (Ledger.h) holds
// instead: the player's process asks for rights when it holds anything,
// and the process with rights undoes it, last change first, a few on each
// step. No component, script or game is touched. The exit code is an
// UNINSTALL_EXIT_ code.
//
// The dialog calls Begin once and Step on each tick of its timer, and after
// each shows what the road's RoadView says; it decides nothing. The game folder is found once here
// and passed down: the launcher's own folder, without a trailing backslash.
//
// When the launcher carries a stamp (PackageSeal.h), every role uses only
// files that match the package: the list and the script are read once and
// checked, and only those bytes are used; a package copy or a library to
// register is checked and held while it is applied. A role with rights
// runs each installer from a checked copy in a folder only administrators
// can write (PayloadCache), removed before the road ends. A file that does
// not match is not used, the launch log names it, and the road goes on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "deploy/DeployEngine.h"
#include "launch/InstallStep.h"
#include "launch/Ledger.h"
#include "launch/PackageSeal.h"
#include "launch/Uninstall.h"
#include "launch/WorkDecision.h"

enum LaunchRole {
    ROLE_PLAYER = 1,
    ROLE_ELEVATED = 2,
    ROLE_WORKER = 3,
};

const char* LaunchRoleToString(int role);

// What the window is to show once a call into the road returns. The road
// only fills it in; the dialog reads it and does what it says.
struct RoadView {
    std::string status;        // the status line (UTF-8)
    int pulse = 0;             // the progress bar's position
    bool hidden = false;       // the window is hidden while the worker works
    HWND placeOver = nullptr;  // stand where this window stands (the player's dialog)
    bool ended = false;        // no more steps: the dialog ends with result
    INT_PTR result = IDCANCEL;
};

class LaunchRoad {
public:
    static constexpr int PULSE_MAX = 200;

    LaunchRoad();
    ~LaunchRoad();
    LaunchRoad(const LaunchRoad&) = delete;
    LaunchRoad& operator=(const LaunchRoad&) = delete;

    // Reads the command line and the component list, takes the role and,
    // for the player's process, the decision; examines the first component
    // when nothing is asked first. window owns the system's prompt when
    // rights are asked. False when the list is missing: the status line
    // says so and the road goes no further.
    bool Begin(HWND window);
    // One step: polls the process the road waits for, or examines the next
    // component, or once the list is exhausted applies the script and
    // starts the game.
    void Step();

    const RoadView& View() const { return view_; }
    LaunchRole Role() const { return role_; }
    const std::string& GameDir() const { return gameDir_; }
    // The process's exit code once the road has ended: 0, or for the
    // worker APPLY_EXIT_DONE or APPLY_EXIT_CLOSED.
    DWORD ExitCode() const { return exitCode_; }

private:
    enum Stage {
        STAGE_ROAD,    // components, script, game
        STAGE_ASK,     // the next step asks for rights
        STAGE_ASKING,  // inside the request (the system's prompt may pump messages)
        STAGE_WAIT,    // the worker does the work
        STAGE_UNDO,    // /uninstall: the ledger's changes, last first
    };

    // No more steps; the dialog ends with result.
    void End(INT_PTR result);
    // Examines one component; may leave an installer running.
    void ExamineComponent(const std::string& key);
    // The list is exhausted: the script, then the game (or, for the
    // worker, the end).
    void Finish();
    // Applies the script as the role asks.
    void ApplyScript();
    void StartGame();
    // Starts the worker; on failure the road goes on here.
    void AskForRights();
    // Polls the worker and goes on as its exit code says.
    void WaitForWorker();
    // Reads the component list: checked and kept in memory when this
    // process has rights and the package is sealed. False when it is
    // missing.
    bool LoadList(bool withRights);
    // Turns the launch log on (when wanted), with the package's line.
    void OpenLog();
    // The installer's command for a missing component, run from a checked
    // copy when this process has rights; false (logged) when it does not
    // match the package.
    bool PrepareInstaller(const ComponentEntry& entry, InstallerCommand& command);
    bool WithRights() const { return role_ != ROLE_PLAYER; }
    // /uninstall: reads the ledger and asks for rights, or starts undoing.
    void BeginUninstall(HWND playerWindow);
    // Undoes changes for a while; ends the road once none is left.
    void UndoSome();
    // The worker's start: its own current directory, and the player's
    // process watched, its dialog placed over the player's.
    void TakeWorkerPlace(HWND playerWindow);
    // The switch that tells the elevated process its task, or null.
    const char* Task() const;

    RoadView view_;
    HWND window_ = nullptr;
    std::string gameDir_;
    std::string windowsDir_;
    LaunchRole role_ = ROLE_PLAYER;
    Stage stage_ = STAGE_ROAD;
    bool logWanted_ = false;    // /log or [Option] Log=1
    bool repair_ = false;       // /repair: the whole script and every registration again
    bool uninstall_ = false;    // /uninstall: what the ledger holds is undone
    std::vector<LedgerEntry> undo_;  // the ledger's changes, in the order made
    size_t undone_ = 0;              // how many (from the last) were taken on
    size_t left_ = 0;                // of those, how many stay in the ledger
    Undoer undoer_{true};
    DWORD launchTick_ = 0;
    bool decided_ = false;      // decision_ holds this launch's decision (the player's process)
    WorkDecision decision_;
    bool scriptDone_ = false;   // the script needs nothing from this process
    bool userPass_ = false;     // the player's process applies the per-user records only
    std::string rights_;        // how rights went, for the launch log

    Handle installer_;
    // For the launch log: the number of the component last examined, and
    // when its installer started.
    int componentNumber_ = 0;
    DWORD installerStart_ = 0;
    int pulse_ = 0;

    Handle playerProcess_;  // the worker: the player's process, watched
    Handle worker_;         // STAGE_WAIT: the worker
    CDeployEngine deploy_;
    DWORD exitCode_ = 0;

    PackageSeal seal_;
    PayloadCache cache_;
    std::string listRefused_;  // why the list was not used, for the log
};
