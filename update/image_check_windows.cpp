/*
 * Checks the image on Windows from its status, taken by a long-path-capable name. When the status
 * cannot be taken, an open tells a device apart from a path that is missing or unreadable.
 */
#include "update/image_check.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "update/long_path_windows.h"
#include "update/wide_text.h"

std::string CheckImageFile(const std::string& path, bool allowEmpty) {
    const std::wstring widePath = LongPathCapable(FromUtf8(path));
    struct _stat64 status {};
    if (::_wstat64(widePath.c_str(), &status) != 0) {
        // errno is kept before the open below can overwrite it.
        const int statError = errno;
        // A device (NUL, COM1) has no status but opens: it is no image either.
        if (std::FILE* device = ::_wfopen(widePath.c_str(), L"rb")) {
            std::fclose(device);
            return path + ": is not a regular file";
        }
        return path + ": " + std::strerror(statError);
    }
    // Only the type bits under _S_IFMT are compared, so the permission bits do not affect the
    // test.
    if ((status.st_mode & _S_IFMT) == _S_IFDIR) return path + ": is a directory, not an image file";
    if ((status.st_mode & _S_IFMT) != _S_IFREG) return path + ": is not a regular file";
    return ImageSizeProblem(path, static_cast<unsigned long long>(status.st_size), allowEmpty);
}
