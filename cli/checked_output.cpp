/*
 * Wraps standard output, or a file it owns, so that every write is checked. The first failure is
 * kept as a message for Problem and Finish. A lost reader of standard output only silences the
 * writes that follow.
 */
#include "cli/checked_output.h"

#include <cerrno>
#include <cstring>

CheckedOutput::CheckedOutput() : file_(stdout), name_("standard output"), owned_(false) {}

CheckedOutput::CheckedOutput(std::FILE* file, std::string name) : file_(file), name_(std::move(name)), owned_(true) {}

CheckedOutput::~CheckedOutput() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

// EPIPE counts as a lost reader only on standard output; on an owned file it is a failure. Only
// the first failure is kept, and an errno of 0 is reported as EIO.
void CheckedOutput::NoteFailure(int error) {
    if (error == EPIPE && !owned_) {
        readerLost_ = true;
        return;
    }
    if (problem_.empty()) problem_ = name_ + ": " + std::strerror(error != 0 ? error : EIO);
}

void CheckedOutput::Write(std::string_view text) {
    if (file_ == nullptr || readerLost_ || Failed() || text.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        NoteFailure(errno);
        return;
    }
    // Standard output goes out as it comes (a terminal, a pipe read live); a file is
    // flushed at the end.
    if (!owned_ && std::fflush(file_) != 0) NoteFailure(errno);
}

bool CheckedOutput::Finish() {
    if (file_ == nullptr) return !Failed();
    errno = 0;
    if (!readerLost_ && !Failed() && std::fflush(file_) != 0) NoteFailure(errno);
    if (owned_) {
        errno = 0;
        if (std::fclose(file_) != 0) NoteFailure(errno);
        // Clearing file_ keeps the destructor from closing the file a second time.
        file_ = nullptr;
    }
    return !Failed();
}
