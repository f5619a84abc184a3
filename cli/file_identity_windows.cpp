/*
 * Opens the path with no access rights, or takes the standard output handle, and builds the
 * identity from the volume serial number and the 64-bit file index. Only a handle whose type is
 * FILE_TYPE_DISK gets one.
 */
#include "cli/file_identity.h"

#include <windows.h>

#include "update/long_path_windows.h"
#include "update/wide_text.h"

namespace {

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &information))
        return std::nullopt;
    // The two 32-bit index halves are joined as high << 32 | low.
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    // No access asked for: the identity can be read even of a file opened elsewhere.
    const HANDLE handle = ::CreateFileW(LongPathCapable(FromUtf8(path)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    // The handle opened here is closed once read. The standard output handle in
    // IdentityOfStandardOutput is never closed.
    const auto identity = IdentityOfHandle(handle);
    ::CloseHandle(handle);
    return identity;
}

std::optional<FileIdentity> IdentityOfStandardOutput() { return IdentityOfHandle(::GetStdHandle(STD_OUTPUT_HANDLE)); }
