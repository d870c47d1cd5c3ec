// The demo package's game: a window that says it runs, for a few seconds.
// It appends its command line and current directory (UTF-8) to
// demo_game.log beside itself, so the demo can show how it was started.
#include <windows.h>

#include <string>

#include "base/WinText.h"
#include "fs/PathUtil.h"

namespace {

const wchar_t kTitle[] = L"Demo game";

// Paints one centred line of text. The timer that WinMain sets leads here as WM_TIMER, which
// destroys the window; WM_DESTROY then posts the quit that ends WinMain's message loop.
LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        const wchar_t text[] = L"The demo game is running.";
        DrawTextW(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_TIMER:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Opens with FILE_APPEND_DATA and OPEN_ALWAYS, so the first start creates the log and each later
// start adds its two lines after the earlier ones. If the file cannot be opened, nothing is
// recorded and the game still runs.
void Record() {
    wchar_t cwd[32768] = {};
    GetCurrentDirectoryW(32768, cwd);
    std::string line = "command line: " + Utf8(GetCommandLineW()) +
                       "\r\ncurrent directory: " + Utf8(cwd) + "\r\n";
    HANDLE file = CreateFileW(Wide(GetModuleDir() + "demo_game.log").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    // Recorded before any window exists, so the log shows the start even if creating the window
    // fails.
    Record();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"LornDemoGame";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(L"LornDemoGame", kTitle, WS_OVERLAPPEDWINDOW, 300, 250, 420, 200,
                              nullptr, nullptr, instance, nullptr);
    ShowWindow(hwnd, show);
    // After 6000 ms timer 1 posts WM_TIMER, and WndProc closes the window.
    SetTimer(hwnd, 1, 6000, nullptr);
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, so testing for > 0 ends the loop in both
    // cases.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
