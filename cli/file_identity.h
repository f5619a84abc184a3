#pragma once
// Which file a path or standard output is, by the file system's own identity (device and
// inode, or volume and file index), not by its name: two names, links or a redirection of
// standard output can all be one file.

#include <cstdint>
#include <optional>
#include <string>

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at path (UTF-8); nullopt when there is none (yet).
std::optional<FileIdentity> IdentityOfPath(const std::string& path);
// The identity of the file standard output writes to; nullopt for a terminal, pipe or none.
std::optional<FileIdentity> IdentityOfStandardOutput();
