#pragma once
// Opening the firmware image: a regular file only, and an open that never blocks.

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file at path (a wide path, as the window and the command line give it) for
// reading when it is a regular file; null for anything else (missing, unreadable, a
// directory, a FIFO, a device).
FileHandle OpenImageFile(const wchar_t* path);

// The length of an open file, its position put back at the start; -1 when it cannot be
// taken.
long long FileLength(std::FILE* file);
