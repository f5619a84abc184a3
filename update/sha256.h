#pragma once
// SHA-256 of a byte span (FIPS 180-4): the digest of the image a run served, which the
// command line prints so that it can be compared with the file's own.

#include <array>
#include <cstdint>
#include <span>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::uint8_t> bytes);
std::string Sha256Hex(const Sha256Digest& digest);  // 64 lowercase hex digits
