#include "cli/stop_signals.h"

#include <windows.h>

#include <csignal>

namespace {

// The console calls its handler on a thread of its own.
std::atomic<int> g_caughtSignal{0};
std::atomic<bool> g_sweepStop{false};
std::atomic<int> g_updateStop{0};

// Ctrl-C and Ctrl-Break stop as SIGINT does on Linux; closing the console and logging off
// keep their default.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_caughtSignal = SIGINT;
    g_sweepStop = true;
    g_updateStop = 1;
    return TRUE;
}

constexpr int SIGNAL_EXIT_BASE = 128;

}  // namespace

void InstallStopSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int CaughtStopSignal() { return g_caughtSignal; }

const std::atomic<bool>* SweepStopFlag() { return &g_sweepStop; }

std::atomic<int>* UpdateStopFlag() { return &g_updateStop; }

int ExitCodeForStopSignal() { return SIGNAL_EXIT_BASE + g_caughtSignal; }
