// Windows: paths are wide, as the file system's own.
#include "update/image_file.h"

#include <windows.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace {

// The path as Windows opens it whatever its length. A full path of MAX_PATH characters or
// more is refused by the ordinary calls (unless the program's manifest and the system both
// allow long paths); with the \\?\ prefix (\\?\UNC\ for \\server\share) the system takes
// the full path as it stands, up to 32767 characters. Shorter paths stay as given.
std::wstring LongPathCapable(const wchar_t* path) {
    const std::wstring given(path);
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
    const DWORD needed = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return given;
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(path, needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return given;
    full.resize(written);
    if (full.size() < MAX_PATH) return given;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

// Opening never waits on Windows (a busy pipe fails at once, a device opens); what opens
// but is no regular file (a device such as CON or COM1, a pipe) is refused before it is
// read. A directory does not open at all.
FileHandle OpenImageFile(const wchar_t* path) {
    FileHandle file(::_wfopen(LongPathCapable(path).c_str(), L"rb"));
    if (!file) return nullptr;
    struct _stat64 status {};
    if (::_fstat64(::_fileno(file.get()), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return nullptr;
    return file;
}

long long FileLength(std::FILE* file) {
    if (::_fseeki64(file, 0, SEEK_END) != 0) return -1;
    const long long length = ::_ftelli64(file);
    if (length < 0 || ::_fseeki64(file, 0, SEEK_SET) != 0) return -1;
    return length;
}
