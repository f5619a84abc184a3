/*
 * Reads the device and inode with stat or fstat. It gives an identity only for a regular file, so
 * a terminal, pipe or directory gives nullopt.
 */
#include "cli/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<FileIdentity> IdentityOf(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link and its target give the same identity.
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return IdentityOf(status);
}

std::optional<FileIdentity> IdentityOfStandardOutput() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0) return std::nullopt;
    return IdentityOf(status);
}
