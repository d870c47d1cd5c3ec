#include "app/LauncherDialog.h"


#include "app/InstallStep.h"
#include "app/LaunchLog.h"
#include "app/Privilege.h"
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
    StartLaunchLog(HasLogSwitch(Utf8(GetCommandLineW()).c_str()) || config->LogRequested());
    if (!config->Load()) {
        LogListMissing(ComponentConfig::ListPath());
        SetItemText(IDC_STATUS, texts::kListMissing);
        ComponentConfig::DestroyInstance();
        return false;
    }
    SetItemText(IDC_STATUS, texts::kChecking);
    progress_.SetRange(0, PULSE_MAX);
    installer_.reset();

    // The first component is examined before the dialog is first shown.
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

void LauncherDialog::StartGame() {
    KillTimer(STEP_TIMER_ID);
    SetItemText(IDC_STATUS, texts::kRunningGame);
    std::string moduleDir = GetModuleDir();
    deploy_.Deploy(moduleDir, LaunchLogObserver());

    ComponentConfig* config = ComponentConfig::Instance();
    std::string exe = config->GetStartExe();
    std::string cmd = config->GetStartCmd();
    std::string gamePath = moduleDir + exe;

    progress_.SetPos(PULSE_MAX);
    DWORD error = 0;
    RunThroughShell(gamePath, cmd, SW_SHOW, error);
    LogGameStart(gamePath, cmd, error);
    EndDialog(IDCANCEL);
}
