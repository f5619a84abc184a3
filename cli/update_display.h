#pragma once
// What `quorvel-cli update` shows while it serves: one live line per instrument on a
// terminal, or the log lines (headed by the instrument's address when there are several)
// on standard output; the log lines go into --log FILE whatever is shown.

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "cli/checked_output.h"
#include "cli/update_outcome.h"
#include "update/update_target.h"

struct DisplayMode {
    bool liveLines = false;    // a terminal: one line per instrument, redrawn in place
    bool logOnOutput = false;  // the log lines on standard output
    bool headLines = false;    // each log line headed by "ADDRESS: " (several instruments)
};

class UpdateDisplay;

// One instrument as the display knows it; the context of its log and progress sinks.
struct InstrumentView {
    UpdateDisplay* display = nullptr;
    const InstrumentOutcome* outcome = nullptr;
    const UpdateTarget* target = nullptr;  // null when it was never served
    std::string head;                      // "10.23.0.10: ", or empty
    bool verifying = false;
};

class UpdateDisplay {
public:
    // output is standard output; logFile, when given, the --log file.
    UpdateDisplay(DisplayMode mode, CheckedOutput& output, CheckedOutput* logFile)
        : mode_(mode), output_(output), logFile_(logFile) {}
    UpdateDisplay(const UpdateDisplay&) = delete;
    UpdateDisplay& operator=(const UpdateDisplay&) = delete;

    // Views live as long as the display (their addresses are the sinks' contexts).
    InstrumentView& Add(const InstrumentOutcome& outcome, const UpdateTarget* target);

    // Whether anything reads the log lines (else no log sink is needed at all).
    bool WantsLog() const { return mode_.logOnOutput || logFile_ != nullptr; }
    static void LogSink(void* view, const wchar_t* text);
    static void ProgressSink(void* view, unsigned percent);

    // Redraws the live lines, at most about ten times a second unless forced.
    void Refresh(bool force = false);
    // The last redraw; nothing is drawn after it.
    void Finish();


private:
    std::string LiveLine(const InstrumentView& view) const;

    DisplayMode mode_;
    CheckedOutput& output_;
    CheckedOutput* logFile_;
    std::deque<InstrumentView> views_;
    std::size_t linesDrawn_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
    bool finished_ = false;
};
