/*
 * Adds the long-path prefix only when the path's full form reaches MAX_PATH; when the full path
 * cannot be taken, the path comes back unchanged.
 */
#include "update/long_path_windows.h"

#include <windows.h>

std::wstring LongPathCapable(const std::wstring& given) {
    const wchar_t* path = given.c_str();
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
    // With a zero-sized buffer, the call returns the size needed, terminator included.
    const DWORD needed = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return given;
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(path, needed, full.data(), nullptr);
    // On success the count written leaves out the terminator, so it is below needed.
    if (written == 0 || written >= needed) return given;
    full.resize(written);
    if (full.size() < MAX_PATH) return given;
    // For example, \\server\share\x becomes \\?\UNC\server\share\x.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
