#pragma once
// The image file checked before anything touches the network: it exists, is a regular
// file, can be read, is not too large to serve and, unless allowed, is not empty.

#include <cstdint>
#include <string>

// The longest image a transfer can carry: its length is kept in 32 bits.
constexpr std::uint64_t MAX_IMAGE_SIZE = 0xFFFFFFFFu;

// Empty when the image can be served; otherwise the message that names the path and the
// cause.
std::string CheckImageFile(const std::string& path, bool allowEmpty);

// The part of the check that both systems share: the image's length.
std::string ImageSizeProblem(const std::string& path, unsigned long long size, bool allowEmpty);
