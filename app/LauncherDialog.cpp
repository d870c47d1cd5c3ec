#include "app/LauncherDialog.h"

#include <vector>


#include "app/Elevation.h"
#include "app/InstallStep.h"
#include "app/LaunchLog.h"
#include "app/Privilege.h"
#include "app/RegistrationRecord.h"
#include "base/ByteString.h"
#include "base/ShellStart.h"
#include "base/WinText.h"
#include "config/ComponentConfig.h"
#include "fs/PathUtil.h"
#include "fs/WinPath.h"
#include "res/Texts.h"
#include "res/resource.h"

namespace {
// The pulse position of the next step. It lives as long as the process and
// is never reset between components or dialogs.
int g_pulseCounter = 0;
}  // namespace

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

    SetPrivilege(true, "SeDebugPrivilege");

    ComponentConfig* config = ComponentConfig::Instance();
    const std::string commandLine = Utf8(GetCommandLineW());
    launchTick_ = GetTickCount();
    logWanted_ = HasLogSwitch(commandLine.c_str()) || config->LogRequested();
    if (!config->Load()) {
        StartLaunchLog(logWanted_, launchTick_);
        LogListMissing(ComponentConfig::ListPath());
        SetItemText(IDC_STATUS, texts::kListMissing);
        ComponentConfig::DestroyInstance();
        return false;
    }

    HWND firstWindow = nullptr;
    applying_ = IsApplyRequest(commandLine.c_str(), firstWindow);
    elevated_ = RunsElevated(commandLine.c_str());
    if (applying_) {
        exitCode_ = APPLY_EXIT_CLOSED;  // until the work is done
        firstProcess_.reset(OpenFirstProcess(firstWindow));
        RECT first;
        if (firstProcess_ && GetWindowRect(firstWindow, &first))
            SetWindowPos(hwnd(), nullptr, first.left, first.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        rights_ = "no, this is the elevated process started for the work";
    } else if (elevated_) {
        rights_ = "no, already elevated";
    } else {
        decision_ = DecideWork(GetModuleDir(), GetWindowsDir());
        decided_ = true;
        if (decision_.Any()) {
            stage_ = STAGE_ASK;
        } else {
            skipDeploy_ = true;
            rights_ = "no, no work";
        }
    }
    // While the elevated process works, the log file is its own: the first
    // process writes nothing before it has ended.
    if (stage_ == STAGE_ROAD)
        StartLaunchLog(logWanted_, launchTick_);

    SetItemText(IDC_STATUS, texts::kChecking);
    progress_.SetRange(0, PULSE_MAX);
    installer_.reset();

    // The first component is examined before the dialog is first shown;
    // rights are asked once it shows.
    if (stage_ == STAGE_ROAD)
        LaunchStep();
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
        result = reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        return true;
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return false;  // the defaults see every tick too
    default:
        return Dialog::OnMessage(msg, wParam, lParam, result);
    }
}

void LauncherDialog::OnTimer(UINT_PTR id) {
    if (id == STEP_TIMER_ID)
        LaunchStep();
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

void LauncherDialog::LaunchStep() {
    if (firstProcess_ && WaitForSingleObject(firstProcess_.get(), 0) == WAIT_OBJECT_0) {
        // The first process has gone (its dialog was closed): end as a close
        // does, leaving a running installer to finish.
        KillTimer(STEP_TIMER_ID);
        EndDialog(IDCANCEL);
        return;
    }
    switch (stage_) {
    case STAGE_ASK:
        AskForRights();
        return;
    case STAGE_ASKING:
        return;
    case STAGE_WAIT:
        progress_.SetPos(NextPulse(g_pulseCounter));
        WaitForElevated();
        return;
    default:
        break;
    }
    progress_.SetPos(NextPulse(g_pulseCounter));

    if (installer_) {
        if (WaitForSingleObject(installer_.get(), 0) == WAIT_TIMEOUT)
            return;
        // Ended, or the wait failed: either way we move on.
        LogInstallerEnded(componentNumber_, installer_.get(), installerStart_);
        installer_.reset();
    }

    std::string key;
    if (ComponentConfig::Instance()->PopNext(key))
        CheckComponent(key);
    else
        StartGame();
}

void LauncherDialog::CheckComponent(const std::string& key) {
    std::string moduleDir = GetModuleDir();
    std::string windowsDir = GetWindowsDir();
    ComponentEntry entry = ComponentConfig::Instance()->GetComponent(key);

    ComponentPlan plan = PlanComponent(entry, moduleDir, windowsDir);
    ++componentNumber_;
    LogComponent(componentNumber_, key, entry, plan);
    switch (plan.verdict) {
    case VERDICT_INSTALLED:
        SetItemText(IDC_STATUS, Format(texts::kInstalledFormat, entry.chineseName.c_str()));
        break;
    case VERDICT_MISSING:
        SetItemText(IDC_STATUS, Format(texts::kInstallingFormat, entry.chineseName.c_str()));
        installerStart_ = GetTickCount();
        installer_.reset(StartInstaller(plan.command));
        if (!installer_)
            LogInstallerNotStarted(componentNumber_, GetLastError());
        break;
    default:
        break;  // dropped without a message
    }
}

void LauncherDialog::AskForRights() {
    stage_ = STAGE_ASKING;
    DWORD error = 0;
    elevatedProcess_.reset(StartElevatedApply(hwnd(), logWanted_, error));
    if (elevatedProcess_) {
        rights_ = "yes, granted";
        stage_ = STAGE_WAIT;
        ShowWindow(hwnd(), SW_HIDE);
        return;
    }
    rights_ = error == ERROR_CANCELLED ? "yes, declined" : "yes, not possible (" + ErrorText(error) + ")";
    rights_ += ", the work is done here with the player's rights";
    stage_ = STAGE_ROAD;
    StartLaunchLog(logWanted_, launchTick_);
}

void LauncherDialog::WaitForElevated() {
    if (WaitForSingleObject(elevatedProcess_.get(), 0) == WAIT_TIMEOUT)
        return;
    DWORD code = 0;
    if (!GetExitCodeProcess(elevatedProcess_.get(), &code))
        code = ERROR_GEN_FAILURE;
    elevatedProcess_.reset();
    StartLaunchLog(logWanted_, launchTick_);
    if (code == APPLY_EXIT_DONE) {
        rights_ += ", the elevated process did the work";
        skipDeploy_ = true;
        StartGame();
    } else if (code == APPLY_EXIT_CLOSED) {
        rights_ += ", the elevated process was closed";
        KillTimer(STEP_TIMER_ID);
        LogRights(decided_ ? &decision_ : nullptr, rights_, "not started");
        EndDialog(IDCANCEL);
    } else {
        rights_ += ", the elevated process failed (" + ErrorText(code) +
                   "), the work is done here with the player's rights";
        ShowWindow(hwnd(), SW_SHOW);
        stage_ = STAGE_ROAD;
    }
}

void LauncherDialog::StartGame() {
    KillTimer(STEP_TIMER_ID);
    SetItemText(IDC_STATUS, texts::kRunningGame);
    std::string moduleDir = GetModuleDir();
    if (!skipDeploy_) {
        // The elevated process leaves out registrations already done for
        // this script; a launch that was elevated from the start runs all.
        std::vector<bool> done;
        if (applying_ && deploy_.Load(moduleDir) == SCRIPT_LOADED)
            done = DoneRegistrations(deploy_, moduleDir, ReadRecordedRegistrations(moduleDir));
        const DeployResult result =
            deploy_.Deploy(moduleDir, LaunchLogObserver(), applying_ ? &done : nullptr);
        // Registrations count as done for this script once a run with full
        // rights has applied all of it.
        if ((applying_ || elevated_) && result.state == SCRIPT_LOADED &&
            result.registrationsFailed == 0)
            RecordRegistrations(moduleDir, PrintOfLoadedScript(deploy_, moduleDir));
    } else if (decided_ && !decision_.Any()) {
        // Nothing to change: the script's line alone.
        LogScriptState(CDeployEngine::ScriptPath(moduleDir), decision_.scriptState,
                       decision_.records);
    }
    progress_.SetPos(PULSE_MAX);

    if (applying_) {
        // The first process starts the game, with the player's own rights.
        LogRights(nullptr, rights_, "left to the first process");
        exitCode_ = APPLY_EXIT_DONE;
        EndDialog(IDOK);
        return;
    }

    ComponentConfig* config = ComponentConfig::Instance();
    std::string exe = config->GetStartExe();
    std::string cmd = config->GetStartCmd();
    std::string gamePath = moduleDir + exe;

    LogRights(decided_ ? &decision_ : nullptr, rights_,
              elevated_ ? "by this process, elevated" : "by this process, with the player's rights");
    DWORD error = 0;
    RunThroughShell(gamePath, ParametersForProgram(gamePath, cmd), SW_SHOW, error);
    LogGameStart(gamePath, cmd, error);
    EndDialog(IDCANCEL);
}
