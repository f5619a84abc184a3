// Windows: paths are wide, as the file system's own.
#include "update/image_file.h"

#include "update/long_path_windows.h"

#include <sys/stat.h>
#include <sys/types.h>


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
