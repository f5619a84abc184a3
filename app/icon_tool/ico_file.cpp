/*
 * Builds an .ico file in memory that holds one image. BuildIcoFile checks the sizes and the pixel
 * count, then works out the image's byte size before writing anything, so the single directory
 * entry can record the right size and offset. It then appends, through the little-endian helpers
 * Put16 and Put32, the directory, the entry, a BITMAPINFOHEADER, the colour rows and the 1-bit AND
 * mask rows.
 */
#include "app/icon_tool/ico_file.h"

#include <cstddef>

namespace {

// ICONDIR, one ICONDIRENTRY, then the image: BITMAPINFOHEADER (height doubled for the
// mask), the colour rows bottom-up, the AND mask rows bottom-up padded to 32 bits.
constexpr std::size_t ICONDIR_SIZE = 6;
// Width, height, colour count and reserved take one byte each, planes and bit count two each, size
// and offset four each: 16 bytes in all.
constexpr std::size_t ICONDIRENTRY_SIZE = 16;
constexpr std::size_t BITMAPINFOHEADER_SIZE = 40;
constexpr std::uint16_t ICON_RESOURCE_TYPE = 1;
constexpr std::uint16_t BITS_PER_PIXEL = 32;
// The largest edge an entry can record; it is stored as 0 because the field is one byte.
constexpr int MAXIMUM_EDGE = 256;

// Keeps only the low 16 bits of value and writes them low byte first.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Writes the low half first, so the whole 32-bit value comes out little-endian.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> BuildIcoFile(int width, int height, std::span<const std::uint32_t> pixels) {
    // An empty result tells the caller the image cannot be an icon.
    if (width < 1 || height < 1 || width > MAXIMUM_EDGE || height > MAXIMUM_EDGE) return {};
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (pixels.size() != w * h) return {};
    // Each mask row is padded to a multiple of 4 bytes. For w = 47: (47 + 31) / 32 = 2 words,
    // which is 8 bytes, although 47 bits need only 6.
    const std::size_t maskRowBytes = (w + 31) / 32 * 4;
    // For 47 x 47: 40 + 8836 colour bytes + 8 * 47 = 376 mask bytes, so 9252.
    const std::size_t imageSize = BITMAPINFOHEADER_SIZE + w * h * 4 + maskRowBytes * h;

    std::vector<std::uint8_t> out;
    out.reserve(ICONDIR_SIZE + ICONDIRENTRY_SIZE + imageSize);
    Put16(out, 0);                   // reserved
    Put16(out, ICON_RESOURCE_TYPE);  // type
    Put16(out, 1);                   // image count
    out.push_back(static_cast<std::uint8_t>(width == MAXIMUM_EDGE ? 0 : width));
    out.push_back(static_cast<std::uint8_t>(height == MAXIMUM_EDGE ? 0 : height));
    out.push_back(0);                // no palette
    out.push_back(0);                // reserved
    Put16(out, 1);                   // colour planes
    Put16(out, BITS_PER_PIXEL);
    Put32(out, static_cast<std::uint32_t>(imageSize));
    // With a single entry, the image starts right after the directory and the entry, at offset 22.
    Put32(out, static_cast<std::uint32_t>(ICONDIR_SIZE + ICONDIRENTRY_SIZE));

    Put32(out, BITMAPINFOHEADER_SIZE);
    Put32(out, static_cast<std::uint32_t>(width));
    // The doubled height counts the colour rows and the mask rows that follow them.
    Put32(out, static_cast<std::uint32_t>(height * 2));  // colour and mask
    Put16(out, 1);
    Put16(out, BITS_PER_PIXEL);
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<std::uint32_t>(w * h * 4 + maskRowBytes * h));
    // These four zeros are the horizontal and vertical resolution, the colours used and the
    // important colours.
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);

    // Counts from h - 1 down to 0, bottom row first. Each 0xAARRGGBB value goes out as the bytes
    // B, G, R, A.
    for (std::size_t row = h; row-- > 0;) {
        for (std::size_t column = 0; column < w; ++column) Put32(out, pixels[row * w + column]);
    }
    // The mask marks fully transparent pixels, for whoever draws without the alpha channel.
    for (std::size_t row = h; row-- > 0;) {
        // A new zeroed row each time, so the bits of transparent pixels and the padding start
        // clear.
        std::vector<std::uint8_t> mask(maskRowBytes, 0);
        for (std::size_t column = 0; column < w; ++column) {
            // A pixel with an alpha byte of 0 sets its mask bit; column 0 is bit 7 of byte 0.
            if ((pixels[row * w + column] >> 24) == 0) {
                mask[column / 8] |= static_cast<std::uint8_t>(0x80u >> (column % 8));
            }
        }
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}
