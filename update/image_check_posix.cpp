/*
 * Checks the image on POSIX systems by opening it and taking its status from the open descriptor
 * rather than by name, then passes the size to the shared length check.
 */
#include "update/image_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string CheckImageFile(const std::string& path, bool allowEmpty) {
    // Opened without blocking: a FIFO would otherwise wait for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return path + ": " + std::strerror(errno);
    struct stat status {};
    const int statResult = ::fstat(descriptor, &status);
    // errno is kept before the close, which may change it.
    const int statError = errno;
    ::close(descriptor);
    if (statResult != 0) return path + ": " + std::strerror(statError);
    if (S_ISDIR(status.st_mode)) return path + ": is a directory, not an image file";
    // Anything other than a regular file (a FIFO, a device, a socket) is refused here.
    if (!S_ISREG(status.st_mode)) return path + ": is not a regular file";
    return ImageSizeProblem(path, static_cast<unsigned long long>(status.st_size), allowEmpty);
}
