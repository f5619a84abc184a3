/*
 * Turns an InstrumentOutcome into what the update command reports for it: the exit code, the
 * summary sentence, the check line after the update, a batch table row and a JSON object. ResultOf
 * sorts an outcome into one Result in three steps: the instrument's state, then a file or socket
 * failure of the run, then how the run ended, combined with the --verify check. ExitCodeOf,
 * SummaryLine, BatchTable and JsonSummary all go through it, so changing it changes all of them
 * together. DurationOf supplies the time shown in the summary, the table and the JSON.
 */
#include "cli/update_outcome.h"

#include <algorithm>
#include <cstdio>

#include "cli/socket_messages.h"
#include "cli/text_output.h"
#include "update/sha256.h"
#include "update/update_run.h"
#include "update/update_run_with_options.h"

namespace {

// Two decimals for measured times, e.g. 1234 ms gives "1.23 s"; used by the summary, the check
// line and the table.
std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// %g drops trailing zeros, so a 30000 ms limit reads "30 s" and 1500 ms reads "1.5 s"; used for
// the configured timeouts.
std::string SecondsOf(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

// Names the three stop signals that the usage text lists; any other number reads "signal N".
std::string SignalName(int signal) {
    switch (signal) {
        case 1: return "SIGHUP";
        case 2: return "SIGINT (Ctrl-C)";
        case 15: return "SIGTERM";
        default: return "signal " + std::to_string(signal);
    }
}

// How an instrument's update ended, from what the run reported.
enum class Result {
    NotStarted,
    NotFound,
    FileFailed,
    BootpSocketFailed,
    TftpSocketFailed,
    WakeSocketFailed,
    Completed,
    NotVerified,   // completed, but it did not answer a search afterwards (--verify)
    WrongVersion,  // completed and answered, but not with the --expect-version
    Stopped,
    WakeTimedOut,
    Stalled,
    NotCompleted,
};

// The order of the three switches matters. An instrument that never ran is judged by its state
// alone. A file or socket failure of the run wins over its ending. Only after that is the ending
// looked at.
Result ResultOf(const InstrumentOutcome& outcome) {
    switch (outcome.state) {
        case InstrumentState::NotStarted: return Result::NotStarted;
        case InstrumentState::NotFound: return Result::NotFound;
        case InstrumentState::Ran: break;
    }
    // Results other than the four failures listed, UPDATE_DONE among them, go on to the ending.
    switch (outcome.report.result) {
        case UPDATE_FILE_FAILED: return Result::FileFailed;
        case UPDATE_BOOTP_SOCKET_FAILED: return Result::BootpSocketFailed;
        case UPDATE_TFTP_SOCKET_FAILED: return Result::TftpSocketFailed;
        case UPDATE_MAGIC_SOCKET_FAILED: return Result::WakeSocketFailed;
        default: break;
    }
    switch (outcome.report.ending) {
        case RunEnding::Completed:
            // Without --verify any completed run counts. With it, a missing version after the
            // update means NotVerified. A version that differs from a given --expect-version means
            // WrongVersion. Without --expect-version, any answer counts as Completed.
            if (!outcome.verifyRequested) return Result::Completed;
            if (!outcome.versionAfter) return Result::NotVerified;
            if (outcome.expectedVersion && *outcome.expectedVersion != *outcome.versionAfter)
                return Result::WrongVersion;
            return Result::Completed;
        case RunEnding::Stopped: return Result::Stopped;
        case RunEnding::WakeTimedOut: return Result::WakeTimedOut;
        case RunEnding::Stalled: return Result::Stalled;
        case RunEnding::WaitFailed:
        case RunEnding::NotEnded: break;
    }
    return Result::NotCompleted;
}

// The short name of a result, as the table and the JSON object give it.
const char* ResultName(Result result) {
    // NotCompleted leaves the switch, so the return after it also names any value outside the
    // enumeration.
    switch (result) {
        case Result::NotStarted: return "not-started";
        case Result::NotFound: return "not-found";
        case Result::FileFailed: return "file-failed";
        case Result::BootpSocketFailed: return "bootp-socket-failed";
        case Result::TftpSocketFailed: return "tftp-socket-failed";
        case Result::WakeSocketFailed: return "wake-socket-failed";
        case Result::Completed: return "completed";
        case Result::NotVerified: return "not-verified";
        case Result::WrongVersion: return "wrong-version";
        case Result::Stopped: return "stopped";
        case Result::WakeTimedOut: return "wake-timeout";
        case Result::Stalled: return "stalled";
        case Result::NotCompleted: break;
    }
    return "not-completed";
}

// blocksAcknowledged + 1 is the block that was in flight: with 40 of 129 acknowledged it reads
// "block 41 of 129".
std::string BlockPosition(const UpdateRunReport& report) {
    return "block " + std::to_string(report.blocksAcknowledged + 1) + " of " + std::to_string(report.blockCount);
}

// Names the server, the interface address it was to be opened on, and the cause that
// SocketErrorCause derives from the stored socket error.
std::string ServerSocketFailure(const InstrumentOutcome& outcome, const char* server) {
    return std::string(server) + " cannot be opened on " + net::FormatAddress(outcome.interfaceAddress) + ": " +
           SocketErrorCause(outcome.report.socketError, outcome.interfaceAddress);
}

// What an update that ended half-way leaves behind, and how to finish it.
std::string LeftBehind(const InstrumentOutcome& outcome) {
    // Repeats --mac, --interface and --device so that the rerun can reach the instrument directly
    // even if the search no longer finds it.
    const std::string again = "run the same command again to finish it (with --mac " + net::FormatMac(outcome.mac) +
                              " --interface " + net::FormatAddress(outcome.interfaceAddress) + " --device " +
                              net::FormatAddress(outcome.device) + " if it no longer answers the search)";
    // Without a BOOTP answer the run never got past the wake-up, so the message can only say the
    // instrument may be waiting in its boot loader.
    if (!outcome.report.bootpAnswered)
        return "; the instrument may have been woken into its boot loader, which waits for an image: " + again;
    return "; its boot loader has no complete image and keeps asking for one: " + again;
}

// The sentence after "name: " in the summary line.
std::string Description(const InstrumentOutcome& outcome) {
    const UpdateRunReport& report = outcome.report;
    switch (ResultOf(outcome)) {
        case Result::NotStarted: return "not started: the batch was stopped";
        case Result::NotFound: return "no instrument answered the search from this address";
        case Result::FileFailed: return "the image file cannot be read";
        case Result::BootpSocketFailed: return ServerSocketFailure(outcome, "the BOOTP server (UDP port 67)");
        case Result::TftpSocketFailed: return ServerSocketFailure(outcome, "the TFTP server (UDP port 69)");
        case Result::WakeSocketFailed: return ServerSocketFailure(outcome, "the wake-up socket");
        case Result::Completed:
        case Result::NotVerified:
        case Result::WrongVersion: {
            // The duration is clamped to 1 ms so that a zero duration cannot divide by zero; 65536
            // bytes over 2.00 s gives "32.0 KiB/s". NotVerified and WrongVersion also read
            // "completed" here, because the check line reports the rest.
            const double seconds = std::max(0.001, static_cast<double>(DurationOf(outcome).count()) / 1000.0);
            char rate[64];
            std::snprintf(rate, sizeof rate, "%.1f KiB/s", static_cast<double>(report.imageSize) / 1024.0 / seconds);
            return "completed: " + std::to_string(report.imageSize) + " bytes in " +
                   std::to_string(report.blockCount) + " blocks, " + Seconds(DurationOf(outcome)) + ", " + rate +
                   ", SHA-256 " + Sha256Hex(report.imageDigest);
        }
        case Result::Stopped:
            // Traced: signal 2, with the BOOTP request answered and 40 blocks acknowledged, gives
            // "stopped by SIGINT (Ctrl-C) at block 41 of 129; its boot loader has no complete
            // image ...".
            return "stopped" + (outcome.stopSignal != 0 ? " by " + SignalName(outcome.stopSignal) : std::string()) +
                   (report.bootpAnswered ? " at " + BlockPosition(report)
                                         : " before the boot loader asked for its address") +
                   LeftBehind(outcome);
        case Result::WakeTimedOut:
            return "the boot loader never asked for its address (no BOOTP request within " +
                   SecondsOf(report.wakeTimeout) +
                   " of the first wake-up packet): is the instrument on this interface's network, and no firewall "
                   "in the way of UDP 67 and 69?";
        case Result::Stalled:
            return "the transfer stalled at " + BlockPosition(report) + " (no acknowledgement advanced it for " +
                   SecondsOf(report.stallTimeout) + ")" + LeftBehind(outcome);
        case Result::NotCompleted: break;
    }
    return "ended before the transfer completed: waiting for packets failed";
}

// Pads the instrument column to 34 characters and the time to column 56, always leaving at least
// two spaces. A long name therefore pushes the later columns right instead of running into them.
// For the heading, "instrument" is padded to 34 and "result" then ends at 40, which is padded to
// 56.
std::string Row(const std::string& instrument, const std::string& result, const std::string& time) {
    std::string row = instrument;
    row.resize(std::max<std::size_t>(row.size() + 2, 34), ' ');
    row += result;
    row.resize(std::max<std::size_t>(row.size() + 2, 56), ' ');
    return row + time + "\n";
}

}  // namespace

std::string InstrumentName(const InstrumentOutcome& outcome) {
    // A NotFound instrument never answered, so only its address is shown, with no MAC.
    if (outcome.state == InstrumentState::NotFound) return net::FormatAddress(outcome.device);
    return net::FormatAddress(outcome.device) + " (" + net::FormatMac(outcome.mac) + ")";
}

int ExitCodeOf(const InstrumentOutcome& outcome) {
    switch (ResultOf(outcome)) {
        case Result::Completed: return EXIT_COMPLETED;
        case Result::NotFound: return EXIT_NOT_FOUND;
        case Result::NotVerified:
        case Result::WrongVersion: return EXIT_NOT_VERIFIED;
        // 128 plus the signal, as a shell reports it: SIGINT (2) gives 130. A stop with no
        // recorded signal is exit 5.
        case Result::Stopped: return outcome.stopSignal != 0 ? 128 + outcome.stopSignal : EXIT_NOT_COMPLETED;
        case Result::WakeTimedOut: return EXIT_WAKE_TIMEOUT;
        case Result::Stalled: return EXIT_STALLED;
        case Result::FileFailed:
        case Result::BootpSocketFailed:
        case Result::TftpSocketFailed:
        // For these four the run's own result is the exit code, the 1..4 that the header reserves.
        case Result::WakeSocketFailed: return outcome.report.result;
        case Result::NotStarted:
        case Result::NotCompleted: break;
    }
    return EXIT_NOT_COMPLETED;
}

std::chrono::milliseconds DurationOf(const InstrumentOutcome& outcome) {
    // An end stamp earlier than the start stamp gives 0 rather than a negative duration.
    if (outcome.report.endedAt < outcome.report.startedAt) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(outcome.report.endedAt - outcome.report.startedAt);
}

std::string SummaryLine(const InstrumentOutcome& outcome) { return InstrumentName(outcome) + ": " + Description(outcome); }

std::string VerifyLine(const InstrumentOutcome& outcome) {
    const std::string before = outcome.versionBefore ? ToTerminalText(*outcome.versionBefore) : "unknown";
    if (!outcome.versionAfter) {
        return net::FormatAddress(outcome.device) + ": did not answer a search after the update (version before " +
               before + ")";
    }
    const std::string after = ToTerminalText(*outcome.versionAfter);
    std::string line = net::FormatAddress(outcome.device) + ": answered again " + Seconds(outcome.answeredAfter) +
                       " after the update; version " +
                       (outcome.versionBefore == outcome.versionAfter ? after + ", unchanged"
                                                                      : before + " before, " + after + " after");
    if (outcome.expectedVersion && *outcome.expectedVersion != *outcome.versionAfter)
        line += ", not the expected " + ToTerminalText(*outcome.expectedVersion);
    return line;
}

std::string BatchTable(const std::vector<InstrumentOutcome>& outcomes) {
    std::string table = Row("instrument", "result", "time");
    for (const InstrumentOutcome& outcome : outcomes) {
        const bool ran = outcome.state == InstrumentState::Ran;
        // Instruments that did not run have no times in their report, so their time column is "-".
        table += Row(InstrumentName(outcome), ResultName(ResultOf(outcome)), ran ? Seconds(DurationOf(outcome)) : "-");
    }
    return table;
}

std::string JsonSummary(const InstrumentOutcome& outcome) {
    const UpdateRunReport& report = outcome.report;
    const bool ran = outcome.state == InstrumentState::Ran;
    // Built by hand, with every string passed through ToJsonString. The mac and interface keys are
    // left out only for NotFound.
    std::string json = "{\"device\": " + ToJsonString(net::FormatAddress(outcome.device));
    if (outcome.state != InstrumentState::NotFound) {
        json += ", \"mac\": " + ToJsonString(net::FormatMac(outcome.mac));
        json += ", \"interface\": " + ToJsonString(net::FormatAddress(outcome.interfaceAddress));
    }
    json += ", \"result\": " + ToJsonString(std::string(ResultName(ResultOf(outcome))));
    json += ", \"exitCode\": " + std::to_string(ExitCodeOf(outcome));
    json += ", \"message\": " + ToJsonString(Description(outcome));
    // Transfer figures are added only when the run's result is UPDATE_DONE. Otherwise the object
    // carries result, exitCode and message without bytes or a hash.
    if (ran && outcome.report.result == UPDATE_DONE) {
        json += ", \"bytes\": " + std::to_string(report.imageSize);
        json += ", \"blocks\": " + std::to_string(report.blockCount);
        json += ", \"blocksAcknowledged\": " + std::to_string(report.blocksAcknowledged);
        char seconds[32];
        // Three decimals here against two in the text lines; 1234 ms gives 1.234.
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(DurationOf(outcome).count()) / 1000.0);
        json += std::string(", \"seconds\": ") + seconds;
        json += ", \"sha256\": " + ToJsonString(Sha256Hex(report.imageDigest));
    }
    if (outcome.versionBefore) json += ", \"versionBefore\": " + ToJsonString(*outcome.versionBefore);
    if (outcome.verifyRequested) {
        // When --verify was asked for but nothing answered, versionAfter is an explicit null. A
        // reader can then tell a failed check from no check, in which case the key is absent.
        json += ", \"versionAfter\": " + (outcome.versionAfter ? ToJsonString(*outcome.versionAfter) : "null");
        // versionChanged appears only when both versions are known.
        if (outcome.versionAfter && outcome.versionBefore)
            json += std::string(", \"versionChanged\": ") + (*outcome.versionAfter != *outcome.versionBefore ? "true" : "false");
        if (outcome.expectedVersion) json += ", \"expectedVersion\": " + ToJsonString(*outcome.expectedVersion);
    }
    return json + "}";
}
