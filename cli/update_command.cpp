// quorvel-cli update: the firmware of one or several instruments replaced at the same time
// from one image read once, each instrument's progress shown as it comes and its outcome
// summed up in one line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/descriptor_limit.h"
#include "cli/option_parser.h"
#include "cli/platform.h"
#include "cli/socket_messages.h"
#include "cli/stop_signals.h"
#include "cli/text_output.h"
#include "cli/update_display.h"
#include "cli/update_outcome.h"
#include "cli/update_settings.h"
#include "discovery/device_columns.h"
#include "discovery/instrument_search.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "update/firmware_image.h"
#include "update/serve_targets.h"
#include "update/update_run.h"
#include "update/wide_text.h"

namespace {

// Kernel sockets a boot server holds at most (three sockets, each up to three on Linux),
// and the descriptors the process keeps besides its sockets.
constexpr std::size_t DESCRIPTORS_PER_SERVER = 9;
constexpr std::size_t DESCRIPTORS_SPARE = 64;

struct LogFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::wstring VersionText(const DeviceRecord& record) { return FormatDeviceColumns(record)[COLUMN_VERSION]; }

std::string InterfaceProblem(const std::string& text, net::InterfaceLookupError error) {
    switch (error) {
        case net::InterfaceLookupError::NoTable: return "the table of local IPv4 addresses is not available";
        case net::InterfaceLookupError::NotALocalAddress: return NotAnAddressOfThisHost(*net::ParseAddress(text));
        case net::InterfaceLookupError::NoSuchInterface:
        case net::InterfaceLookupError::None: break;
    }
    return "no interface named '" + text + "' with an IPv4 address on this host";
}

// Asks on the terminal (or whatever standard input is) before --all goes ahead.
bool ConfirmAll(const DeviceTable& table, const std::string& file) {
    std::fprintf(stderr, "quorvel-cli update: about to update %d instrument%s with %s:\n", table.count,
                 table.count == 1 ? "" : "s", file.c_str());
    for (int i = 0; i < table.count; ++i) {
        const auto columns = FormatDeviceColumns(table.records[i]);
        std::fprintf(stderr, "  %s  %s  %s  %s\n", ToTerminalText(columns[COLUMN_ADDRESS]).c_str(),
                     ToTerminalText(columns[COLUMN_MAC]).c_str(), ToTerminalText(columns[COLUMN_VERSION]).c_str(),
                     ToTerminalText(columns[COLUMN_DESCRIPTION]).c_str());
    }
    std::fputs("Continue? [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// The instruments of the command line, in the order given (or found, with --all): with
// --mac and --interface as named, otherwise as the search found them.
std::vector<InstrumentOutcome> ChooseInstruments(const UpdateSettings& settings, const InstrumentSearch* search,
                                                 std::optional<net::Ipv4Address> interfaceAddress) {
    std::vector<InstrumentOutcome> outcomes;
    for (const net::Ipv4Address device : settings.devices) {
        InstrumentOutcome outcome;
        outcome.device = device;
        const DeviceRecord* record = search != nullptr ? search->Find(device) : nullptr;
        if (settings.mac) {
            outcome.mac = *settings.mac;
            outcome.interfaceAddress = *interfaceAddress;
        } else if (record != nullptr) {
            outcome.mac = record->mac;
            outcome.interfaceAddress = record->interfaceAddress;
        } else {
            outcome.state = InstrumentState::NotFound;
        }
        if (record != nullptr) outcome.versionBefore = VersionText(*record);
        outcomes.push_back(outcome);
    }
    return outcomes;
}

// After the updates: each completed instrument is searched for until it answers again.
void VerifyCompleted(std::vector<InstrumentOutcome>& outcomes, std::vector<InstrumentView*>& views,
                     UpdateDisplay& display, std::chrono::milliseconds limit) {
    std::vector<net::Ipv4Address> wanted;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].report.Completed()) continue;
        outcomes[i].verifyRequested = true;
        views[i]->verifying = true;
        wanted.push_back(outcomes[i].device);
    }
    if (wanted.empty()) return;
    display.Refresh(true);
    const auto found = AwaitInstruments(wanted, limit, SweepStopFlag());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        views[i]->verifying = false;
        for (const Reappearance& each : found) {
            if (each.address != outcomes[i].device || !each.record) continue;
            outcomes[i].versionAfter = VersionText(*each.record);
            outcomes[i].answeredAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                each.answeredAt - outcomes[i].report.endedAt);
        }
    }
}

}  // namespace

int RunUpdateCommand(int argc, char** argv) {
    const ParseResult parsed = ParseOptions(argc, argv, UPDATE_OPTIONS);
    if (!parsed.error.empty()) return UpdateUsageError(parsed.error);
    if (parsed.options.Has("--help")) {
        PrintUpdateUsage(stdout);
        return EXIT_COMPLETED;
    }
    UpdateSettings settings;
    if (const auto exitCode = ReadUpdateSettings(parsed.options, settings)) return *exitCode;

    // Nothing touches the network before the image is read and the interface is known to
    // be usable. The image is read once: every instrument gets these bytes.
    FirmwareImage image;
    if (const std::string problem = LoadFirmwareImage(settings.file, settings.allowEmpty, image); !problem.empty()) {
        std::fprintf(stderr, "quorvel-cli update: %s\n", problem.c_str());
        return UPDATE_FILE_FAILED;
    }
    std::optional<net::Ipv4Address> interfaceAddress;
    if (settings.interfaceText) {
        const net::InterfaceLookup lookup = net::FindLocalInterface(*settings.interfaceText);
        if (!lookup.found)
            return UpdateUsageError("--interface " + *settings.interfaceText + ": " +
                                    InterfaceProblem(*settings.interfaceText, lookup.error));
        interfaceAddress = lookup.found->address;
    }
    std::unique_ptr<std::FILE, LogFileCloser> logFile;
    if (settings.logPath) {
        logFile.reset(std::fopen(settings.logPath->c_str(), "wb"));
        if (!logFile) {
            std::fprintf(stderr, "quorvel-cli update: --log %s: %s\n", settings.logPath->c_str(), std::strerror(errno));
            return EXIT_USAGE;
        }
    }
    if (!net::StartSockets()) {
        std::fputs("quorvel-cli update: UDP sockets are not available on this system\n", stderr);
        return EXIT_NOT_FOUND;
    }
    InstallStopSignals();

    std::optional<InstrumentSearch> search;
    if (!settings.mac || settings.verify) {
        search = SearchForInstruments(settings.devices, SweepStopFlag());
        if (CaughtStopSignal() != 0) {
            std::fputs("quorvel-cli update: stopped during the search\n", stderr);
            return ExitCodeForStopSignal();
        }
        if (!search->outcome.Searched() && !settings.mac) {
            std::fprintf(stderr, "quorvel-cli update: cannot search: %s\n",
                         CannotSearchText(search->outcome.openError).c_str());
            return EXIT_NOT_FOUND;
        }
    }
    if (settings.all) {
        if (search->table->count == 0) {
            std::fputs("quorvel-cli update: no instrument answered the search\n", stderr);
            return EXIT_NOT_FOUND;
        }
        for (int i = 0; i < search->table->count; ++i) settings.devices.push_back(search->table->records[i].address);
        if (!settings.yes && !ConfirmAll(*search->table, settings.file)) {
            std::fputs("quorvel-cli update: not confirmed; nothing was updated\n", stderr);
            return EXIT_NOT_CONFIRMED;
        }
    }
    std::vector<InstrumentOutcome> outcomes =
        ChooseInstruments(settings, search ? &*search : nullptr, interfaceAddress);
    const bool several = outcomes.size() > 1;

    // Every instrument found gets a target; the display knows them all.
    DisplayMode mode;
    const bool terminal = StandardOutputIsTerminal();
    mode.liveLines = terminal && !settings.quiet && !settings.verbose && !settings.json;
    mode.logOnOutput = !settings.quiet && !settings.json && (settings.verbose || !terminal);
    mode.headLines = several;
    UpdateDisplay display(mode, logFile.get());
    std::vector<UpdateTarget> targets;
    targets.reserve(outcomes.size());
    for (const InstrumentOutcome& outcome : outcomes) {
        if (outcome.state == InstrumentState::NotFound) continue;
        UpdateTarget& target = targets.emplace_back();
        target.macAddress = outcome.mac;
        target.interfaceAddress = outcome.interfaceAddress;
        target.deviceAddress = outcome.device;
    }
    std::vector<InstrumentView*> views;
    for (std::size_t i = 0, t = 0; i < outcomes.size(); ++i) {
        const bool served = outcomes[i].state != InstrumentState::NotFound;
        UpdateTarget* target = served ? &targets[t++] : nullptr;
        InstrumentView& view = display.Add(outcomes[i], target);
        views.push_back(&view);
        if (target == nullptr) continue;
        if (display.WantsLog()) target->log.logSink = UpdateDisplay::LogSink;
        target->log.progressSink = UpdateDisplay::ProgressSink;
        target->log.context = &view;
    }

    if (!targets.empty()) {
        const std::size_t atOnce = settings.jobs == 0 ? targets.size() : std::min(settings.jobs, targets.size());
        if (!MakeRoomForDescriptors(atOnce + DESCRIPTORS_PER_SERVER * targets.size() + DESCRIPTORS_SPARE)) {
            std::fprintf(stderr,
                         "quorvel-cli update: warning: the limit on open files is too low to serve %zu instruments "
                         "at once; some may fail to get a data socket (raise it with ulimit -n, or use --jobs)\n",
                         atOnce);
        }
        UpdateRunOptions options;
        options.wakeTimeout = settings.wakeTimeout;
        options.stallTimeout = settings.stallTimeout;
        options.digestImage = true;
        options.servedAtOnce = settings.jobs;
        const std::wstring path = FromUtf8(settings.file);
        ServeTargets(options, image, path.c_str(), targets, StopToken{UpdateStopFlag(), false},
                     [&display] { display.Refresh(); });
    }
    image.Release();
    for (std::size_t i = 0, t = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].state == InstrumentState::NotFound) continue;
        const UpdateTarget& target = targets[t++];
        outcomes[i].report = target.report;
        if (target.phase == TargetPhase::Ended) outcomes[i].state = InstrumentState::Ran;
        if (target.report.ending == RunEnding::Stopped) outcomes[i].stopSignal = CaughtStopSignal();
    }
    if (settings.verify && CaughtStopSignal() == 0) VerifyCompleted(outcomes, views, display, settings.verifyTimeout);
    display.Finish();
    if (logFile) std::fflush(logFile.get());

    for (const InstrumentOutcome& outcome : outcomes) {
        std::fprintf(stderr, "quorvel-cli update: %s\n", SummaryLine(outcome).c_str());
        if (outcome.verifyRequested) std::fprintf(stderr, "quorvel-cli update: %s\n", VerifyLine(outcome).c_str());
    }
    if (several) std::fputs(BatchTable(outcomes).c_str(), stderr);
    if (settings.json) {
        std::string json;
        for (const InstrumentOutcome& outcome : outcomes) json += JsonSummary(outcome) + "\n";
        display.Show(json);
    }
    if (CaughtStopSignal() != 0) return ExitCodeForStopSignal();
    for (const InstrumentOutcome& outcome : outcomes) {
        if (const int code = ExitCodeOf(outcome); code != EXIT_COMPLETED) return code;
    }
    return EXIT_COMPLETED;
}
