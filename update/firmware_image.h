#pragma once
// The firmware image, read whole into memory once: every instrument of a run is served
// the same bytes, whatever becomes of the file meanwhile.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "update/image_check.h"
#include "update/update_log.h"

struct FirmwareImage {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t size = 0;

    std::span<const std::uint8_t> Bytes() const { return {bytes.get(), size}; }
    void Release() {
        bytes.reset();
        size = 0;
    }
};

// Reads the file at path into image, writing the reading's lines to log ("Reading file
// (%s) to be downloaded" ... "... Reading the file"); false, with the line that says why
// and nothing held, when it cannot be opened, is too large, cannot be held or cannot be
// read whole.
bool ReadFirmwareImage(const wchar_t* path, UpdateLog& log, FirmwareImage& image);

// The lines a successful reading writes, for the log of every further instrument served
// from an image read once.
void LogImageRead(UpdateLog& log, const wchar_t* path, std::uint32_t size);

// The image for a command line: checked (CheckImageFile) and read; empty on success,
// otherwise the message that names the path and the cause.
std::string LoadFirmwareImage(const std::string& path, bool allowEmpty, FirmwareImage& image);
