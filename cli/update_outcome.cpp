#include "cli/update_outcome.h"

#include <algorithm>
#include <cstdio>

#include "cli/socket_messages.h"
#include "cli/text_output.h"
#include "update/sha256.h"
#include "update/update_run.h"

namespace {

std::string MacText(const MacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

std::string SecondsOf(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

std::string SignalName(int signal) {
    switch (signal) {
        case 1: return "SIGHUP";
        case 2: return "SIGINT (Ctrl-C)";
        case 15: return "SIGTERM";
        default: return "signal " + std::to_string(signal);
    }
}

// The short name of a result, as the table and the JSON object give it.
const char* ResultName(const InstrumentOutcome& outcome) {
    switch (outcome.state) {
        case InstrumentState::NotStarted: return "not-started";
        case InstrumentState::NotFound: return "not-found";
        case InstrumentState::Ran: break;
    }
    switch (outcome.runResult) {
        case UPDATE_FILE_FAILED: return "file-failed";
        case UPDATE_BOOTP_SOCKET_FAILED: return "bootp-socket-failed";
        case UPDATE_TFTP_SOCKET_FAILED: return "tftp-socket-failed";
        case UPDATE_MAGIC_SOCKET_FAILED: return "wake-socket-failed";
        default: break;
    }
    const UpdateRunReport& report = outcome.report;
    if (report.transferCompleted) return outcome.verifyRequested && !outcome.versionAfter ? "not-verified" : "completed";
    if (outcome.stopSignal != 0) return "stopped";
    if (report.wakeTimedOut) return "wake-timeout";
    if (report.stalled) return "stalled";
    return "not-completed";
}

std::string BlockPosition(const UpdateRunReport& report) {
    return "block " + std::to_string(report.blocksAcknowledged + 1) + " of " + std::to_string(report.blockCount);
}

// The sentence after "name: " in the summary line.
std::string Description(const InstrumentOutcome& outcome) {
    const UpdateRunReport& report = outcome.report;
    const std::string result = ResultName(outcome);
    if (result == "not-started") return "not started: the batch was stopped";
    if (result == "not-found") return "no instrument answered the search from this address";
    if (result == "file-failed") return "the image file cannot be read";
    if (result == "bootp-socket-failed")
        return "the BOOTP server (UDP port 67) cannot be opened on " + net::FormatAddress(outcome.interfaceAddress) +
               ": " + SocketErrorCause(report.socketError, outcome.interfaceAddress);
    if (result == "tftp-socket-failed")
        return "the TFTP server (UDP port 69) cannot be opened on " + net::FormatAddress(outcome.interfaceAddress) +
               ": " + SocketErrorCause(report.socketError, outcome.interfaceAddress);
    if (result == "wake-socket-failed")
        return "the wake-up socket cannot be opened on " + net::FormatAddress(outcome.interfaceAddress) + ": " +
               SocketErrorCause(report.socketError, outcome.interfaceAddress);
    if (report.transferCompleted) {
        const double seconds = std::max(0.001, static_cast<double>(outcome.duration.count()) / 1000.0);
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.1f KiB/s", static_cast<double>(report.imageSize) / 1024.0 / seconds);
        return "completed: " + std::to_string(report.imageSize) + " bytes in " + std::to_string(report.blockCount) +
               " blocks, " + Seconds(outcome.duration) + ", " + rate + ", SHA-256 " + Sha256Hex(report.imageDigest);
    }
    if (result == "stopped") {
        return "stopped by " + SignalName(outcome.stopSignal) +
               (report.bootpAnswered ? " at " + BlockPosition(report) : " before the boot loader asked for its address");
    }
    if (result == "wake-timeout")
        return "the boot loader never asked for its address (no BOOTP request within " + SecondsOf(report.wakeTimeout) +
               " of the first wake-up packet): is the instrument on this interface's network, and no firewall in "
               "the way of UDP 67 and 69?";
    if (result == "stalled")
        return "the transfer stalled at " + BlockPosition(report) + " (no acknowledgement advanced it for " +
               SecondsOf(report.stallTimeout) + ")";
    return "ended before the transfer completed: waiting for packets failed";
}

std::string Row(const std::string& instrument, const std::string& result, const std::string& time) {
    std::string row = instrument;
    row.resize(std::max<std::size_t>(row.size() + 2, 34), ' ');
    row += result;
    row.resize(std::max<std::size_t>(row.size() + 2, 56), ' ');
    return row + time + "\n";
}

}  // namespace

std::string InstrumentName(const InstrumentOutcome& outcome) {
    if (outcome.state == InstrumentState::NotFound) return net::FormatAddress(outcome.device);
    return net::FormatAddress(outcome.device) + " (" + MacText(outcome.mac) + ")";
}

int ExitCodeOf(const InstrumentOutcome& outcome) {
    const std::string result = ResultName(outcome);
    if (result == "completed") return EXIT_COMPLETED;
    if (result == "not-found") return EXIT_NOT_FOUND;
    if (result == "not-verified") return EXIT_NOT_VERIFIED;
    if (result == "stopped") return 128 + outcome.stopSignal;
    if (result == "wake-timeout") return EXIT_WAKE_TIMEOUT;
    if (result == "stalled") return EXIT_STALLED;
    if (outcome.state == InstrumentState::Ran && outcome.runResult != UPDATE_DONE) return outcome.runResult;
    return EXIT_NOT_COMPLETED;
}

std::string SummaryLine(const InstrumentOutcome& outcome) { return InstrumentName(outcome) + ": " + Description(outcome); }

std::string VerifyLine(const InstrumentOutcome& outcome) {
    const std::string before = outcome.versionBefore ? ToTerminalText(*outcome.versionBefore) : "unknown";
    if (!outcome.versionAfter) {
        return net::FormatAddress(outcome.device) + ": did not answer a search after the update (version before " +
               before + ")";
    }
    return net::FormatAddress(outcome.device) + ": answered again " + Seconds(outcome.answeredAfter) +
           " after the update; version " + before + " before, " + ToTerminalText(*outcome.versionAfter) + " after";
}

std::string BatchTable(const std::vector<InstrumentOutcome>& outcomes) {
    std::string table = Row("instrument", "result", "time");
    for (const InstrumentOutcome& outcome : outcomes) {
        const bool ran = outcome.state == InstrumentState::Ran;
        table += Row(InstrumentName(outcome), ResultName(outcome), ran ? Seconds(outcome.duration) : "-");
    }
    return table;
}

std::string JsonSummary(const InstrumentOutcome& outcome) {
    const UpdateRunReport& report = outcome.report;
    const bool ran = outcome.state == InstrumentState::Ran;
    std::string json = "{\"device\": " + ToJsonString(net::FormatAddress(outcome.device));
    if (outcome.state != InstrumentState::NotFound) {
        json += ", \"mac\": " + ToJsonString(MacText(outcome.mac));
        json += ", \"interface\": " + ToJsonString(net::FormatAddress(outcome.interfaceAddress));
    }
    json += ", \"result\": " + ToJsonString(std::string(ResultName(outcome)));
    json += ", \"exitCode\": " + std::to_string(ExitCodeOf(outcome));
    json += ", \"message\": " + ToJsonString(Description(outcome));
    if (ran && outcome.runResult == UPDATE_DONE) {
        json += ", \"bytes\": " + std::to_string(report.imageSize);
        json += ", \"blocks\": " + std::to_string(report.blockCount);
        json += ", \"blocksAcknowledged\": " + std::to_string(report.blocksAcknowledged);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(outcome.duration.count()) / 1000.0);
        json += std::string(", \"seconds\": ") + seconds;
        json += ", \"sha256\": " + ToJsonString(Sha256Hex(report.imageDigest));
    }
    if (outcome.versionBefore) json += ", \"versionBefore\": " + ToJsonString(*outcome.versionBefore);
    if (outcome.verifyRequested) {
        json += ", \"versionAfter\": " + (outcome.versionAfter ? ToJsonString(*outcome.versionAfter) : "null");
    }
    return json + "}";
}
