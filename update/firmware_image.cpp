/*
 * Reads the image file whole into a FirmwareImage, logging each step to an UpdateLog, and loads
 * the image for a command line by first checking the file and then reading it without logging.
 * ReadFirmwareImage releases whatever the image held before it does anything else, so every
 * failure leaves the image empty. The last two messages of LoadFirmwareImage cover a file that
 * passed the check but changed before or during the read.
 */
#include "update/firmware_image.h"

#include <cstdio>
#include <new>

#include "update/image_check.h"
#include "update/image_file.h"
#include "update/log_lines.h"
#include "update/log_writing.h"
#include "update/wide_text.h"

bool ReadFirmwareImage(const wchar_t* path, UpdateLog& log, FirmwareImage& image) {
    image.Release();
    LogFormattedLine(log, LINE_READING_FILE, path);
    FileHandle file = OpenImageFile(path);
    // A length of -1 covers both a file that did not open and a length that could not be taken;
    // both are logged with the same not-found line.
    const long long length = file ? FileLength(file.get()) : -1;
    if (length < 0) {
        LogFormattedLine(log, LINE_FILE_NOT_FOUND, path);
        return false;
    }
    // A longer file would be served cut short, so it is refused.
    if (static_cast<unsigned long long>(length) > MAX_IMAGE_SIZE) {
        LogLine(log, LINE_CANNOT_ALLOCATE_MEMORY);
        return false;
    }
    const auto size = static_cast<std::uint32_t>(length);
    LogFormattedLine(log, LINE_ALLOCATING_BUFFER, size);
    // With nothrow, a failed allocation comes back null instead of throwing, so it can be logged
    // and refused.
    image.bytes.reset(new (std::nothrow) std::uint8_t[size]);
    if (!image.bytes) {
        LogLine(log, LINE_CANNOT_ALLOCATE_MEMORY);
        return false;
    }
    image.size = size;
    LogLine(log, LINE_READING_THE_FILE);
    // A short read (the file shrank after its length was taken) frees the buffer and sets the size
    // back to 0.
    if (std::fread(image.bytes.get(), 1, size, file.get()) != size) {
        image.Release();
        return false;
    }
    return true;
}

void LogImageRead(UpdateLog& log, const wchar_t* path, std::uint32_t size) {
    LogFormattedLine(log, LINE_READING_FILE, path);
    LogFormattedLine(log, LINE_ALLOCATING_BUFFER, size);
    LogLine(log, LINE_READING_THE_FILE);
}

std::string LoadFirmwareImage(const std::string& path, bool allowEmpty, FirmwareImage& image) {
    if (std::string problem = CheckImageFile(path, allowEmpty); !problem.empty()) return problem;
    // The reading's own lines are not wanted here; the returned message is all the caller gets.
    UpdateLog silent;
    if (!ReadFirmwareImage(FromUtf8(path).c_str(), silent, image))
        return path + ": the image cannot be read whole (was it changed or removed while it was read?)";
    // The check saw a non-empty file, but the length taken at the read was 0.
    if (image.size == 0 && !allowEmpty) return path + ": the image is empty (it was emptied while it was read)";
    return {};
}
