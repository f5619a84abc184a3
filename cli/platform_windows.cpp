#include "cli/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "update/long_path_windows.h"
#include "update/wide_text.h"

namespace {

// The console's code page belongs to the console, not to this program: it is put back at
// exit, or the shell that started the program would go on in UTF-8.
UINT g_previousOutputCodePage = 0;

void RestoreConsole() { ::SetConsoleOutputCP(g_previousOutputCodePage); }

// Whether the console redraws lines in place (cursor movements and erasing in VT
// sequences); consoles before Windows 10 do not, and then the update shows its log.
bool g_consoleRedraws = false;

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
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    g_consoleRedraws = ::GetConsoleMode(output, &mode) &&
                       ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool StandardOutputIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0 && g_consoleRedraws; }

std::FILE* OpenOutputFile(const std::string& path) {
    return ::_wfopen(LongPathCapable(FromUtf8(path)).c_str(), L"wb");
}

const char* const PRIVILEGED_PORT_REMEDY = "another program holds the port exclusively; stop it for the update";
