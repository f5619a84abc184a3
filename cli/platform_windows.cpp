#include "cli/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "update/update_callbacks.h"
#include "update/wide_text.h"

namespace {

// The console calls its handler on a thread of its own.
std::atomic<int> g_caughtSignal{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // close, log-off: the default
    g_caughtSignal = SIGINT;
    g_stopUpdate = 1;
    return TRUE;
}

// The console's code page belongs to the console, not to this program: it is put back at
// exit, or the shell that started the program would go on in UTF-8.
UINT g_previousOutputCodePage = 0;

void RestoreConsole() { ::SetConsoleOutputCP(g_previousOutputCodePage); }

struct LocalFreer {
    void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};

}  // namespace

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i) arguments.push_back(ToUtf8(wide.get()[i]));
    return arguments;
}

void PrepareConsole() {
    g_previousOutputCodePage = ::GetConsoleOutputCP();
    if (g_previousOutputCodePage != 0 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreConsole);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

void InstallStopHandlers() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int CaughtStopSignal() { return g_caughtSignal; }

const char* const PORT_23_BIND_HINT = "another program may hold UDP port 23 on every local address";
