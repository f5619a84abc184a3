#pragma once
// What became of each instrument of `quorvel-cli update`: its exit code, the summary line,
// the line of the check after the update, the table of a batch, and the JSON object.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/address.h"
#include "update/run_report.h"

// Exit codes of `update`; 1..4 are the run's own results (UPDATE_FILE_FAILED ...).
constexpr int EXIT_COMPLETED = 0;
constexpr int EXIT_NOT_COMPLETED = 5;
constexpr int EXIT_NOT_FOUND = 6;
constexpr int EXIT_WAKE_TIMEOUT = 7;
constexpr int EXIT_STALLED = 8;
constexpr int EXIT_NOT_VERIFIED = 9;
constexpr int EXIT_NOT_CONFIRMED = 10;

enum class InstrumentState { NotStarted, NotFound, Ran };

struct InstrumentOutcome {
    net::Ipv4Address device = net::ANY_ADDRESS;
    net::MacAddress mac{};
    net::Ipv4Address interfaceAddress = net::ANY_ADDRESS;
    InstrumentState state = InstrumentState::NotStarted;
    UpdateRunReport report;  // report.result: RunFirmwareUpdate's result
    int stopSignal = 0;      // the stop signal that ended its update, 0 when none
    std::optional<std::wstring> versionBefore;
    bool verifyRequested = false;
    std::optional<std::wstring> versionAfter;  // set when it answered after the update
    std::optional<std::wstring> expectedVersion;  // --expect-version
    std::chrono::milliseconds answeredAfter{0};
};

// "10.23.0.10 (02-11-22-33-44-55)"
std::string InstrumentName(const InstrumentOutcome& outcome);
int ExitCodeOf(const InstrumentOutcome& outcome);
// "10.23.0.10 (02-11-22-33-44-55): completed: 65536 bytes in 129 blocks, ..." or why not.
std::string SummaryLine(const InstrumentOutcome& outcome);
// "10.23.0.10: answered again 3.2 s after the update; version 1.2 before, 1.3 after", or
// "...; version 1.2, unchanged".
std::string VerifyLine(const InstrumentOutcome& outcome);
// Instrument, result and time, one row per instrument, with a heading.
std::string BatchTable(const std::vector<InstrumentOutcome>& outcomes);
std::string JsonSummary(const InstrumentOutcome& outcome);
// How long the instrument's update took, from its first wake-up packet to its ending.
std::chrono::milliseconds DurationOf(const InstrumentOutcome& outcome);
