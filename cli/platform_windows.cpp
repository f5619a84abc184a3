#include "cli/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "update/wide_text.h"

namespace {

// The console's code page belongs to the console, not to this program: it is put back at
// exit, or the shell that started the program would go on in UTF-8.
UINT g_previousOutputCodePage = 0;

void RestoreConsole() { ::SetConsoleOutputCP(g_previousOutputCodePage); }

struct LocalFreer {
    void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};

// The path as Windows opens it whatever its length. A full path of MAX_PATH characters or
// more is refused by the ordinary calls (unless the program's manifest and the system both
// allow long paths); with the \\?\ prefix (\\?\UNC\ for \\server\share) the system takes
// the full path as it stands, up to 32767 characters. Shorter paths stay as given.
std::wstring LongPathCapable(const std::wstring& path) {
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return path;
    full.resize(written);
    if (full.size() < MAX_PATH) return path;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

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

bool StandardOutputIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0; }

std::FILE* OpenOutputFile(const std::string& path) {
    return ::_wfopen(LongPathCapable(FromUtf8(path)).c_str(), L"wb");
}

const char* const PRIVILEGED_PORT_REMEDY = "another program holds the port exclusively; stop it for the update";
