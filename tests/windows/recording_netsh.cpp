// A stand-in for netsh.exe in a test's own wine prefix: appends its command line, as the
// caller wrote it, to the file named beside it (<its own path>.calls), one UTF-8 line per
// call, and succeeds. tests/package/check-windows-packages builds it with mingw-w64 and
// puts it where the installer looks for netsh.exe.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
    wchar_t self[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    if (length == 0 || length >= sizeof self / sizeof self[0]) return 1;
    const std::wstring record = std::wstring(self, length) + L".calls";
    const wchar_t* const commandLine = ::GetCommandLineW();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return 1;
    std::string line(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, line.data(), size, nullptr, nullptr);
    line.back() = '\n';  // in place of the terminating zero
    std::FILE* file = ::_wfopen(record.c_str(), L"ab");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
