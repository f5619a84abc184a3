#pragma once
// Output that a script depends on: every write to standard output and to a file the
// command was asked to write is checked, and a failure (a full disk, /dev/full) is
// reported once the work is done, never by aborting it. A reader of standard output that
// goes away (a closed pipe, `| head`) is not a failure: the command goes on without it.

#include <cstdio>
#include <string>
#include <string_view>

// Exit code of a command whose work was done but whose output could not all be written.
constexpr int EXIT_OUTPUT_FAILED = 11;

class CheckedOutput {
public:
    // Standard output.
    CheckedOutput();
    // A file the command writes (opened by the caller; owned and closed here).
    CheckedOutput(std::FILE* file, std::string name);
    ~CheckedOutput();
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    void Write(std::string_view text);
    // Writes what is buffered and, for a file, closes it; false when anything failed.
    bool Finish();

    bool Failed() const { return !problem_.empty(); }
    // "standard output: No space left on device" or "--log rack.log: ..."; empty when none.
    const std::string& Problem() const { return problem_; }

private:
    void NoteFailure(int error);

    std::FILE* file_;
    std::string name_;
    bool owned_;
    bool readerLost_ = false;
    std::string problem_;
};
