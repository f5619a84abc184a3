// Linux: the wide path goes back to the bytes of the file name (update/wide_text.h keeps
// names that are not UTF-8 unchanged).
#include "update/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/wide_text.h"

// The open never blocks: a FIFO or a device opens at once (O_NONBLOCK) and is then
// refused, where a plain open of a FIFO would wait for a writer for ever. A directory
// opens and is refused by the same test.
FileHandle OpenImageFile(const wchar_t* path) {
    const std::string name = ToUtf8(path);
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    FileHandle file(::fdopen(descriptor, "rb"));
    if (!file) ::close(descriptor);
    return file;
}

long long FileLength(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t length = ftello(file);
    if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) return -1;
    return length;
}
