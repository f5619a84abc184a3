/*
 * A caught SIGINT, SIGTERM or SIGHUP sets three globals together: the signal number, used for the
 * exit code, and the two flags that a sweep and an update poll. The flags are raised only once
 * InstallStopSignals has run.
 */
#include "cli/stop_signals.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_caughtSignal = 0;
std::atomic<bool> g_sweepStop{false};
std::atomic<int> g_updateStop{0};
static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");

void OnStopSignal(int signal) {
    g_caughtSignal = signal;
    g_sweepStop = true;
    g_updateStop = 1;
}

constexpr int SIGNAL_EXIT_BASE = 128;

}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // sa_flags stays zero, without SA_RESTART, so a blocking call cut short by one of these
    // signals returns EINTR instead of carrying on.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int CaughtStopSignal() { return g_caughtSignal; }

const std::atomic<bool>* SweepStopFlag() { return &g_sweepStop; }

std::atomic<int>* UpdateStopFlag() { return &g_updateStop; }

// For example, SIGINT (2) gives 130. With no signal caught this is 128, so callers test
// CaughtStopSignal first.
int ExitCodeForStopSignal() { return SIGNAL_EXIT_BASE + g_caughtSignal; }
