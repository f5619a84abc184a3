/*
 * Draws each instrument's state for the update command. Each InstrumentView, added in outcome
 * order, points back to the display, so the static sinks handed to the runs reach it through their
 * context pointer. Log lines go to the log file, and to standard output when the mode asks.
 * Progress only calls Refresh, which in live mode redraws every line in place at most once per 100
 * ms. Finish forces a last frame and then stops all drawing.
 */
#include "cli/update_display.h"

#include <algorithm>

#include "update/tftp_packet.h"
#include "update/wide_text.h"

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr unsigned BAR_WIDTH = 20;

const char* PhaseName(const InstrumentView& view) {
    if (view.verifying) return "verifying";
    if (view.target == nullptr) return view.outcome->state == InstrumentState::NotFound ? "not found" : "waiting";
    switch (view.target->phase) {
        case TargetPhase::Waiting: return "waiting";
        case TargetPhase::Waking: return "waking";
        case TargetPhase::Answered: return "BOOTP";
        case TargetPhase::Transferring: return "transfer";
        case TargetPhase::Ended: break;
    }
    // Ended is the only phase that leaves the switch; the report then decides between completed
    // and failed.
    return view.target->report.Completed() ? "completed" : "failed";
}

std::string Padded(std::string text, std::size_t width) {
    // There is always at least one space after the text, so columns stay apart. A 15-character
    // address padded to 16 gets one space, and one of 16 characters still gets one.
    text.resize(std::max(text.size() + 1, width), ' ');
    return text;
}

}  // namespace

InstrumentView& UpdateDisplay::Add(const InstrumentOutcome& outcome, const UpdateTarget* target) {
    InstrumentView& view = views_.emplace_back();
    view.display = this;
    view.outcome = &outcome;
    view.target = target;
    if (mode_.headLines) view.head = net::FormatAddress(outcome.device) + ": ";
    return view;
}

void UpdateDisplay::LogSink(void* context, const wchar_t* text) {
    auto& view = *static_cast<InstrumentView*>(context);
    UpdateDisplay& display = *view.display;
    const std::string line = view.head + ToUtf8(text);
    if (display.logFile_ != nullptr) display.logFile_->Write(line);
    if (display.mode_.logOnOutput) display.output_.Write(line);
}

void UpdateDisplay::ProgressSink(void* context, unsigned) { static_cast<InstrumentView*>(context)->display->Refresh(); }

std::string UpdateDisplay::LiveLine(const InstrumentView& view) const {
    std::string line = Padded(net::FormatAddress(view.outcome->device), 16) + Padded(PhaseName(view), 10);
    const UpdateTarget* target = view.target;
    if (target == nullptr || target->phase == TargetPhase::Waiting) return line;
    const UpdateRunReport& report = target->report;
    // Blocks done: the acknowledged count once the run has ended, otherwise the block in flight
    // minus one. While block 5 is sent, 4 are done.
    const std::uint32_t done = target->phase == TargetPhase::Ended ? report.blocksAcknowledged
                               : target->transfer.IsOpen()          ? target->transfer.currentBlock - 1
                                                                    : 0;
    // With 100 blocks and 50 done, 50 × 20 / 100 gives 10 '#' then 10 '.'. The 64-bit product
    // cannot overflow, and an image with no blocks shows an empty bar.
    const unsigned filled = report.blockCount == 0 ? 0 : static_cast<unsigned>(std::uint64_t{done} * BAR_WIDTH / report.blockCount);
    line += Padded("block " + std::to_string(std::min(done + 1, report.blockCount)) + " of " +
                       std::to_string(report.blockCount),
                   22);
    line += "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "] ";
    const auto end = target->phase == TargetPhase::Ended ? report.endedAt : std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - report.startedAt).count();
    if (seconds > 0 && done > 0) {
        // Bytes are capped at the image size, because the last block may be short.
        const double bytes = std::min<double>(double(done) * TFTP_BLOCK_SIZE, report.imageSize);
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f KiB/s", bytes / 1024.0 / seconds);
        line += rate;
    }
    return line;
}

void UpdateDisplay::Refresh(bool force) {
    if (!mode_.liveLines || finished_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDrawn_ < REDRAW_INTERVAL) return;
    lastDrawn_ = now;
    std::string frame;
    // Moves the cursor up over the previous frame; each line is then rewritten after a carriage
    // return and an erase to the end of the line.
    if (linesDrawn_ > 0) frame += "\x1b[" + std::to_string(linesDrawn_) + "A";
    for (const InstrumentView& view : views_) frame += "\r\x1b[K" + LiveLine(view) + "\n";
    linesDrawn_ = views_.size();
    output_.Write(frame);
}

void UpdateDisplay::Finish() {
    Refresh(true);
    finished_ = true;
}
