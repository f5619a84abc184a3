#pragma once
// An .ico file with one 32-bit image (BGRA with its AND mask), as the Windows resource
// compiler takes it. No Qt, no Windows.

#include <cstdint>
#include <span>
#include <vector>

// pixels: width * height values 0xAARRGGBB (not premultiplied), top row first. Empty when
// the sizes do not fit an icon (1..256) or the pixel count does not match.
std::vector<std::uint8_t> BuildIcoFile(int width, int height, std::span<const std::uint32_t> pixels);
