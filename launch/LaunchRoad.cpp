#include "launch/LaunchRoad.h"

#include <memory>
#include <vector>

#include "base/ByteString.h"
#include "base/ShellStart.h"
#include "base/WinText.h"
#include "config/ComponentConfig.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "launch/CommandLine.h"
#include "launch/Elevation.h"
#include "launch/InstallStep.h"
#include "launch/LaunchLog.h"
#include "launch/RegistrationRecord.h"
#include "launch/SealGate.h"
#include "res/Texts.h"

const char* LaunchRoleToString(int role) {
    switch (role) {
    case ROLE_PLAYER: return "player";
    case ROLE_ELEVATED: return "elevated";
    case ROLE_WORKER: return "worker";
    default: return "?";
    }
}

LaunchRoad::LaunchRoad() {}

LaunchRoad::~LaunchRoad() {}

bool LaunchRoad::Begin(HWND window) {
    window_ = window;
    // No privilege is enabled here: this process starts installers,
    // regsvr32 and the game, and each would inherit it enabled.
    gameDir_ = GetModuleDir();
    RemoveTrailingBackslash(gameDir_);
    windowsDir_ = GetWindowsDir();
    seal_.Open(gameDir_);
    ComponentConfig* config = ComponentConfig::Instance();
    const std::string commandLine = Utf8(GetCommandLineW());
    launchTick_ = GetTickCount();
    logWanted_ = HasLogSwitch(commandLine.c_str()) || config->LogRequested(gameDir_);
    repair_ = HasSwitch(commandLine.c_str(), "/repair");
    uninstall_ = HasSwitch(commandLine.c_str(), "/uninstall");

    HWND playerWindow = nullptr;
    if (IsApplyRequest(commandLine.c_str(), playerWindow))
        role_ = ROLE_WORKER;
    else if (RunsElevated(commandLine.c_str()))
        role_ = ROLE_ELEVATED;
    else
        role_ = ROLE_PLAYER;

    if (uninstall_) {
        BeginUninstall(playerWindow);
        return true;
    }

    if (!LoadList(WithRights())) {
        OpenLog();
        LogListMissing(ComponentConfig::ListPath(gameDir_));
        view_.status = texts::kListMissing;
        ComponentConfig::DestroyInstance();
        return false;
    }

    if (WithRights())
        UseMachineSearchPath();
    if (role_ == ROLE_WORKER) {
        exitCode_ = APPLY_EXIT_CLOSED;  // until the work is done
        TakeWorkerPlace(playerWindow);
        rights_ = "no, this is the elevated process started for the work";
    } else if (role_ == ROLE_ELEVATED) {
        rights_ = "no, already elevated";
    } else {
        decision_ = DecideWork(gameDir_, windowsDir_, seal_);
        decided_ = true;
        // A repair asks for rights whatever the decision found.
        if (repair_)
            decision_.registration = "/repair: the whole script and every registration again";
        if (decision_.Any()) {
            stage_ = STAGE_ASK;
        } else {
            // Per-user records are the player's own to apply.
            userPass_ = !decision_.userChange.empty();
            scriptDone_ = !userPass_;
            rights_ = "no, no work";
        }
    }
    // While the worker works, the log file is its own: the player's process
    // writes nothing before it has ended.
    if (stage_ == STAGE_ROAD)
        OpenLog();

    view_.status = texts::kChecking;
    installer_.reset();

    // The first component is examined before the dialog is first shown;
    // rights are asked once it shows.
    if (stage_ == STAGE_ROAD)
        Step();
    return true;
}

bool LaunchRoad::LoadList(bool withRights) {
    ComponentConfig* config = ComponentConfig::Instance();
    if (!withRights || !seal_.Verifies())
        return config->Load(gameDir_);
    const std::string listPath = ComponentConfig::ListPath(gameDir_);
    if (!PathExists(listPath))
        return false;
    std::string bytes;
    // A list that does not match lists nothing: the road goes on to the
    // script and the game.
    if (!seal_.Read(listPath, bytes, &listRefused_))
        bytes.clear();
    config->LoadBytes(listPath, bytes);
    return true;
}

void LaunchRoad::OpenLog() {
    if (LaunchLogOn() || !logWanted_)
        return;
    StartLaunchLog(logWanted_, launchTick_, gameDir_);
    LogPackage(seal_.Describe());
    if (!listRefused_.empty())
        LogRefused("component list", listRefused_);
}

void LaunchRoad::End(INT_PTR result) {
    view_.ended = true;
    view_.result = result;
}

void LaunchRoad::Step() {
    if (view_.ended)
        return;
    if (playerProcess_ && WaitForSingleObject(playerProcess_.get(), 0) == WAIT_OBJECT_0) {
        // The player's process has gone (its dialog was closed): end as a
        // close does, leaving a running installer to finish.
        End(IDCANCEL);
        return;
    }
    switch (stage_) {
    case STAGE_ASK:
        AskForRights();
        return;
    case STAGE_ASKING:
        return;
    case STAGE_WAIT:
        view_.pulse = NextPulse(pulse_);
        WaitForWorker();
        return;
    case STAGE_UNDO:
        view_.pulse = NextPulse(pulse_);
        UndoSome();
        return;
    default:
        break;
    }
    view_.pulse = NextPulse(pulse_);

    if (installer_) {
        if (WaitForSingleObject(installer_.get(), 0) == WAIT_TIMEOUT)
            return;
        // Ended, or the wait failed: either way we move on.
        LogInstallerEnded(componentNumber_, installer_.get(), installerStart_);
        installer_.reset();
    }

    std::string key;
    if (ComponentConfig::Instance()->PopNext(key))
        ExamineComponent(key);
    else
        Finish();
}

bool LaunchRoad::PrepareInstaller(const ComponentEntry& entry, InstallerCommand& command) {
    if (!seal_.Verifies())
        return true;
    const std::string installer = gameDir_ + "\\" + entry.exe;
    std::string why;
    if (!WithRights()) {
        // Run with the player's own rights, where it lies.
        if (seal_.Check(installer, &why))
            return true;
    } else {
        const std::string copy = cache_.Place(seal_, installer, &why);
        if (!copy.empty()) {
            // The copy runs, in the game folder as an installer always has
            // (installers write there relative to it); what it finds beside
            // itself is the cache's.
            command = InstallerCommandAt(entry, copy, gameDir_ + "\\", windowsDir_);
            return true;
        }
    }
    LogRefused(Format("component %d", componentNumber_), why + ": the installer is not run");
    return false;
}

void LaunchRoad::ExamineComponent(const std::string& key) {
    const ComponentEntry entry = ComponentConfig::Instance()->GetComponent(key);
    ComponentPlan plan = PlanComponent(entry, gameDir_, windowsDir_);
    ++componentNumber_;
    const bool usable = plan.verdict != VERDICT_MISSING || PrepareInstaller(entry, plan.command);
    LogComponent(componentNumber_, key, entry, plan);
    if (!usable)
        return;
    switch (plan.verdict) {
    case VERDICT_INSTALLED:
        view_.status = Format(texts::kInstalledFormat, entry.chineseName.c_str());
        break;
    case VERDICT_MISSING:
        view_.status = Format(texts::kInstallingFormat, entry.chineseName.c_str());
        installerStart_ = GetTickCount();
        installer_.reset(StartInstaller(plan.command));
        if (!installer_)
            LogInstallerNotStarted(componentNumber_, GetLastError());
        break;
    default:
        break;  // dropped without a message
    }
}

void LaunchRoad::AskForRights() {
    stage_ = STAGE_ASKING;
    DWORD error = 0;
    worker_.reset(StartElevatedApply(window_, logWanted_, Task(), error));
    if (worker_) {
        rights_ = "yes, granted";
        stage_ = STAGE_WAIT;
        view_.hidden = true;
        return;
    }
    rights_ = error == ERROR_CANCELLED ? "yes, declined" : "yes, not possible (" + ErrorText(error) + ")";
    if (uninstall_) {
        // Nothing of the ledger can be undone without rights: it stays for
        // the next /uninstall.
        OpenLog();
        LogLine("uninstall: rights: " + rights_ + ", nothing is undone");
        exitCode_ = error == ERROR_CANCELLED ? UNINSTALL_EXIT_CANCELLED : UNINSTALL_EXIT_LEFT;
        End(IDCANCEL);
        return;
    }
    rights_ += ", the work is done here with the player's rights";
    stage_ = STAGE_ROAD;
    OpenLog();
}

void LaunchRoad::WaitForWorker() {
    if (WaitForSingleObject(worker_.get(), 0) == WAIT_TIMEOUT)
        return;
    DWORD code = 0;
    if (!GetExitCodeProcess(worker_.get(), &code))
        code = ERROR_GEN_FAILURE;
    worker_.reset();
    OpenLog();
    if (uninstall_) {
        // The elevated process's code is the uninstall's.
        LogLine(Format("uninstall: rights: %s, the elevated process ended with %lu", rights_.c_str(),
                       static_cast<unsigned long>(code)));
        exitCode_ = code;
        End(code == UNINSTALL_EXIT_DONE ? IDOK : IDCANCEL);
        return;
    }
    if (code == APPLY_EXIT_DONE) {
        rights_ += ", the elevated process did the work";
        userPass_ = true;
        Finish();
    } else if (code == APPLY_EXIT_CLOSED) {
        rights_ += ", the elevated process was closed";
        LogRights(decided_ ? &decision_ : nullptr, rights_, "not started");
        End(IDCANCEL);
    } else {
        rights_ += ", the elevated process failed (" + ErrorText(code) +
                   "), the work is done here with the player's rights";
        view_.hidden = false;
        stage_ = STAGE_ROAD;
    }
}

void LaunchRoad::Finish() {
    view_.status = texts::kRunningGame;
    ApplyScript();
    // Every installer has ended, or was left to finish: its copy goes now
    // (one still running, at the next restart).
    cache_.Clear();
    view_.pulse = PULSE_MAX;

    if (role_ == ROLE_WORKER) {
        // The player's process starts the game, with the player's own rights.
        LogRights(nullptr, rights_, "left to the first process");
        exitCode_ = APPLY_EXIT_DONE;
        End(IDOK);
        return;
    }
    StartGame();
}

void LaunchRoad::ApplyScript() {
    if (scriptDone_) {
        // Nothing to change: the script's line alone.
        if (decided_ && !decision_.Any())
            LogScriptState(CDeployEngine::ScriptPath(gameDir_), decision_.scriptState, decision_.records);
        return;
    }
    int state = 0;
    const int share = role_ == ROLE_WORKER ? SHARE_MACHINE : userPass_ ? SHARE_USER : SHARE_ALL;
    SealGate gate(seal_, gameDir_, share);
    deploy_.SetApplyGate(&gate);
    if (seal_.Verifies()) {
        // Read once and checked; only these bytes are decoded.
        const std::string path = CDeployEngine::ScriptPath(gameDir_);
        std::string bytes, why;
        const bool present = PathExists(path);
        if (present && !seal_.Read(path, bytes, &why))
            LogRefused("script", why);
        state = deploy_.LoadBytes(bytes, present);
    } else {
        state = deploy_.Load(gameDir_);
    }
    // The worker leaves out registrations already done for this script,
    // unless it repairs; a launch that was elevated from the start runs all.
    std::vector<bool> done;
    if (role_ == ROLE_WORKER && state == SCRIPT_LOADED && !repair_)
        done = DoneRegistrations(deploy_, gameDir_, ReadRecordedRegistrations(gameDir_));
    // With rights, each change is recorded as it is made, for /uninstall.
    std::unique_ptr<LedgerRecorder> ledger;
    if (WithRights() && state == SCRIPT_LOADED) {
        ledger.reset(new LedgerRecorder(gameDir_));
        deploy_.SetRecorder(ledger.get());
    }
    const DeployResult result = deploy_.ApplyLoaded(
        gameDir_, LaunchLogObserver(), role_ == ROLE_WORKER ? &done : nullptr);
    // Once a run with full rights has applied all of the script, each of
    // its registrations counts as done for this script, or as failed: no
    // rights are asked for either until the script or a library changes.
    deploy_.SetApplyGate(nullptr);
    deploy_.SetRecorder(nullptr);
    if (role_ != ROLE_PLAYER && result.state == SCRIPT_LOADED && result.refused == 0)
        RecordRegistrations(gameDir_, PrintOfLoadedScript(deploy_, gameDir_, result.failedRegistrations,
                                                               result.failedFiles));
}

void LaunchRoad::StartGame() {
    ComponentConfig* config = ComponentConfig::Instance();
    const std::string exe = config->GetStartExe();
    const std::string cmd = config->GetStartCmd();
    const std::string gamePath = gameDir_ + "\\" + exe;

    LogRights(decided_ ? &decision_ : nullptr, rights_,
              role_ == ROLE_ELEVATED ? "by this process, elevated"
                                     : "by this process, with the player's rights");
    DWORD error = 0;
    RunThroughShell(gamePath, ParametersForProgram(gamePath, cmd), SW_SHOW, error);
    LogGameStart(gamePath, cmd, error);
    End(IDCANCEL);
}

void LaunchRoad::TakeWorkerPlace(HWND playerWindow) {
    // Whatever directory the system gave it, the work runs in its own.
    const std::wstring own = WorkerDirectory();
    if (!own.empty())
        SetCurrentDirectoryW(own.c_str());
    playerProcess_.reset(OpenFirstProcess(playerWindow));
    if (playerProcess_)
        view_.placeOver = playerWindow;
}

const char* LaunchRoad::Task() const {
    return uninstall_ ? "/uninstall" : repair_ ? "/repair" : nullptr;
}

void LaunchRoad::BeginUninstall(HWND playerWindow) {
    view_.status = texts::kUninstalling;
    // Closed before the end (or the first process gone): cancelled, the
    // rest kept for the next /uninstall.
    exitCode_ = UNINSTALL_EXIT_CANCELLED;
    undo_ = ReadLedger(gameDir_);
    if (role_ == ROLE_WORKER)
        TakeWorkerPlace(playerWindow);
    if (undo_.empty()) {
        OpenLog();
        LogLine(UninstallFirstLine(gameDir_, 0));
        exitCode_ = UNINSTALL_EXIT_DONE;
        End(IDOK);
        return;
    }
    if (role_ == ROLE_PLAYER) {
        stage_ = STAGE_ASK;
        return;
    }
    UseMachineSearchPath();
    OpenLog();
    LogLine(UninstallFirstLine(gameDir_, undo_.size()));
    stage_ = STAGE_UNDO;
}

void LaunchRoad::UndoSome() {
    // A few at a time, so that the dialog answers between steps.
    const DWORD start = GetTickCount();
    while (undone_ < undo_.size() && GetTickCount() - start < 100) {
        const LedgerEntry& entry = undo_[undo_.size() - 1 - undone_++];
        const UndoStep step = undoer_.Undo(entry);
        if (step.left)
            ++left_;
        else
            RemoveLedgerEntry(gameDir_, entry.name);
        LogLine(UndoLine(entry, step));
    }
    if (undone_ < undo_.size())
        return;
    view_.pulse = PULSE_MAX;
    if (left_ == 0) {
        // Nothing of this folder is left to undo, or to count as done.
        RemoveLedger(gameDir_);
        exitCode_ = UNINSTALL_EXIT_DONE;
    } else {
        exitCode_ = UNINSTALL_EXIT_LEFT;
    }
    LogLine(UninstallLastLine(left_));
    End(exitCode_ == UNINSTALL_EXIT_DONE ? IDOK : IDCANCEL);
}
