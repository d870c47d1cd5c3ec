/*
 * Turns Ctrl+C and Ctrl+Break, or SIGINT, SIGTERM and SIGHUP, into a flag that callers poll, and
 * ends the process later as that signal would.
 */
#include "tools/lorntool/Interrupt.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

volatile std::sig_atomic_t g_signal = 0;

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    g_signal = SIGINT;
    // Returning TRUE marks the event handled, so the process keeps running.
    return TRUE;
}
#else
extern "C" void OnSignal(int signal) {
    g_signal = signal;
}
#endif

}  // namespace

void CatchInterrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
#endif
}

bool Interrupted() {
    return g_signal != 0;
}

void EndAsInterrupted() {
#ifdef _WIN32
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    const int signal = g_signal ? static_cast<int>(g_signal) : SIGINT;
    // The default action is restored first, so raising ends the process by that signal instead of
    // calling OnSignal again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
#endif
}
