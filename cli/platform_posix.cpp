#include "cli/platform.h"

#include <signal.h>

#include "update/update_callbacks.h"

namespace {

volatile sig_atomic_t g_caughtSignal = 0;

void OnStopSignal(int signal) {
    g_caughtSignal = signal;
    g_stopUpdate = 1;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareConsole() {}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int CaughtStopSignal() { return g_caughtSignal; }

const char* const PORT_23_BIND_HINT =
    "binding port 23 needs root or the cap_net_bind_service capability, and no other program "
    "may hold the port";
