// quorvel-cli update: the firmware of one or several instruments replaced at the same time
// from one image read once, each instrument's progress shown as it comes and its outcome
// summed up in one line.
#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/checked_output.h"
#include "cli/commands.h"
#include "cli/descriptor_limit.h"
#include "cli/file_identity.h"
#include "cli/glob_match.h"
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
#include "update/instrument_address.h"
#include "update/serve_targets.h"
#include "update/update_run.h"
#include "update/wide_text.h"

namespace {

// Kernel sockets a boot server holds at most (three sockets, each up to three on Linux),
// and the descriptors the process keeps besides its sockets.
constexpr std::size_t DESCRIPTORS_PER_SERVER = 9;
constexpr std::size_t DESCRIPTORS_SPARE = 64;

// Takes the version as the search table formats it, so --from-version and the versions before and
// after are all compared in the same form.
std::wstring VersionText(const DeviceRecord& record) { return FormatDeviceColumns(record)[COLUMN_VERSION]; }

// The instruments of --all that its filters let through, in the order found.
std::vector<const DeviceRecord*> ChooseFromSearch(const DeviceTable& table, const UpdateSettings& settings) {
    std::vector<const DeviceRecord*> chosen;
    // The empty strings are never compared: each filter below first checks that its option was
    // given.
    const std::wstring pattern = settings.match ? FromUtf8(*settings.match) : L"";
    const std::wstring version = settings.fromVersion ? FromUtf8(*settings.fromVersion) : L"";
    for (int i = 0; i < table.count; ++i) {
        const auto columns = FormatDeviceColumns(table.records[i]);
        if (settings.match && !GlobMatches(pattern, columns[COLUMN_DESCRIPTION])) continue;
        // --from-version must equal the shown version exactly, and an instrument is chosen only if
        // both filters let it through.
        if (settings.fromVersion && columns[COLUMN_VERSION] != version) continue;
        chosen.push_back(&table.records[i]);
    }
    return chosen;
}

// Asks on the terminal (or whatever standard input is) before --all goes ahead, listing
// exactly the instruments it would update.
bool ConfirmAll(const std::vector<const DeviceRecord*>& chosen, const std::string& file) {
    // The list and the prompt go to standard error, so only results reach standard output.
    std::fprintf(stderr, "quorvel-cli update: about to update %zu instrument%s with %s:\n", chosen.size(),
                 chosen.size() == 1 ? "" : "s", file.c_str());
    constexpr int SHOWN[] = {COLUMN_ADDRESS, COLUMN_MAC, COLUMN_VERSION, COLUMN_DESCRIPTION};
    std::vector<std::array<std::string, 4>> rows;
    // Widths are counted on the wide column text, before it is made fit for the terminal, and the
    // padding below uses the same counts.
    std::array<std::size_t, 4> widths{};
    for (const DeviceRecord* record : chosen) {
        const auto columns = FormatDeviceColumns(*record);
        auto& row = rows.emplace_back();
        for (std::size_t c = 0; c < row.size(); ++c) {
            row[c] = ToTerminalText(columns[SHOWN[c]]);
            widths[c] = std::max(widths[c], columns[SHOWN[c]].size());
        }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto columns = FormatDeviceColumns(*chosen[r]);
        std::string line = " ";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            line += " " + rows[r][c];
            // Every column except the last is padded to its widest entry plus one space. For
            // example, width 13 with an entry of 11 adds 3 spaces, and the next column's leading
            // space follows them.
            if (c + 1 < rows[r].size()) line.append(widths[c] - columns[SHOWN[c]].size() + 1, ' ');
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fputs("Continue? [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    // End of input or a read error counts as a refusal. Only y, Y, yes and YES confirm; anything
    // else, including an empty line, declines.
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// Why the command line names a file the command would write that is the image itself (it
// would be emptied or written into), or empty.
std::string OutputIsTheImage(const UpdateSettings& settings) {
    // Compares identities from IdentityOfPath, not path strings. When the image yields no
    // identity, nothing is refused here.
    const auto image = IdentityOfPath(settings.file);
    if (!image) return {};
    if (settings.logPath && IdentityOfPath(*settings.logPath) == image)
        return "--log " + *settings.logPath + " is the image file itself: the log would overwrite it";
    if (IdentityOfStandardOutput() == image)
        return "standard output is the image file " + settings.file + ": the output would overwrite it";
    return {};
}

// Why a --device cannot be given to a boot loader, or empty.
std::string DeviceProblem(const UpdateSettings& settings, std::span<const net::InterfaceAddress> table,
                          const net::InterfaceAddress* serving) {
    // Returns at the first --device with a problem. The serving interface's address is added only
    // for the three subnet problems, since they are judged against it.
    for (const net::Ipv4Address device : settings.devices) {
        const DeviceAddressProblem problem = CheckDeviceAddress(device, table, serving);
        if (problem == DeviceAddressProblem::None) continue;
        return "--device " + net::FormatAddress(device) + " is " + DescribeDeviceAddressProblem(problem) +
               (serving != nullptr && (problem == DeviceAddressProblem::SubnetNetwork ||
                                       problem == DeviceAddressProblem::SubnetBroadcast ||
                                       problem == DeviceAddressProblem::OutsideSubnet)
                    ? " (" + net::FormatAddress(serving->address) + ")"
                    : std::string());
    }
    return {};
}

// The instruments of the command line, in the order given (or found, with --all): with
// --mac and --interface as named, otherwise as the search found them.
std::vector<InstrumentOutcome> ChooseInstruments(const UpdateSettings& settings, const InstrumentSearch* search,
                                                 net::Ipv4Address interfaceAddress) {
    std::vector<InstrumentOutcome> outcomes;
    // One outcome for each --device, in order. With --all, the chosen addresses were added to
    // settings.devices before this call.
    for (const net::Ipv4Address device : settings.devices) {
        InstrumentOutcome outcome;
        outcome.device = device;
        const DeviceRecord* record = search != nullptr ? search->Find(device) : nullptr;
        // --mac takes precedence over the search: the given MAC and the --interface address are
        // used even when the search found the device. Without --interface that address is
        // ANY_ADDRESS.
        if (settings.mac) {
            outcome.mac = *settings.mac;
            outcome.interfaceAddress = interfaceAddress;
        } else if (record != nullptr) {
            outcome.mac = record->mac;
            outcome.interfaceAddress = record->interfaceAddress;
        } else {
            // Without --mac, a device the search did not find cannot be served. It is marked
            // NotFound but still gets an outcome, so it appears in the summaries.
            outcome.state = InstrumentState::NotFound;
        }
        // The version before the update comes only from a search answer, so it stays empty when no
        // search ran.
        if (record != nullptr) outcome.versionBefore = VersionText(*record);
        if (settings.expectVersion) outcome.expectedVersion = FromUtf8(*settings.expectVersion);
        outcomes.push_back(outcome);
    }
    return outcomes;
}

// After the updates: each completed instrument is searched for until it answers again.
void VerifyCompleted(std::vector<InstrumentOutcome>& outcomes, std::vector<InstrumentView*>& views,
                     UpdateDisplay& display, std::chrono::milliseconds limit,
                     const std::function<bool(const net::InterfaceAddress&)>& from) {
    std::vector<net::Ipv4Address> wanted;
    // Only completed instruments are verified, and their views show "verifying" while the wait
    // lasts.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].report.Completed()) continue;
        outcomes[i].verifyRequested = true;
        views[i]->verifying = true;
        wanted.push_back(outcomes[i].device);
    }
    if (wanted.empty()) return;
    // This redraw is forced so the verifying state shows before the wait begins, even inside the
    // redraw interval.
    display.Refresh(true);
    // A limit of 0 waits with no time bound; the sweep stop flag can still end the wait.
    const auto found = AwaitInstruments(wanted, limit.count() == 0 ? std::chrono::milliseconds::max() : limit,
                                        SweepStopFlag(), from);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // Every view leaves the verifying state. Only a reappearance with a record gives a
        // version. The answer time counts from the end of that instrument's run: a run that ended
        // at 10 s and an answer at 42 s give 32 s.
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
    // Parse errors and setting errors end the command before anything else. ReadUpdateSettings
    // returns an exit code only when the command must stop.
    if (!parsed.error.empty()) return UpdateUsageError(parsed.error);
    if (parsed.options.Has("--help")) {
        PrintUpdateUsage(stdout);
        return EXIT_COMPLETED;
    }
    UpdateSettings settings;
    if (const auto exitCode = ReadUpdateSettings(parsed.options, settings)) return *exitCode;

    // Nothing touches the network before the command line, the image and the interface are
    // known to be usable. The image is read once: every instrument gets these bytes.
    if (const std::string problem = OutputIsTheImage(settings); !problem.empty()) return UpdateUsageError(problem);
    FirmwareImage image;
    // An image that cannot be used ends the command with UPDATE_FILE_FAILED before any socket is
    // opened; allowEmpty is passed through to the check.
    if (const std::string problem = LoadFirmwareImage(settings.file, settings.allowEmpty, image); !problem.empty()) {
        std::fprintf(stderr, "quorvel-cli update: %s\n", problem.c_str());
        return UPDATE_FILE_FAILED;
    }
    // A missing interface table becomes an empty list, so the --device checks below still run.
    const auto table = net::ListInterfaceAddresses().value_or(std::vector<net::InterfaceAddress>{});
    std::optional<net::InterfaceAddress> interface;
    std::function<bool(const net::InterfaceAddress&)> searchFrom;
    if (settings.interfaceText) {
        const net::InterfaceLookup lookup = net::FindLocalInterface(*settings.interfaceText);
        // A --interface that finds nothing is a usage error, and InterfaceLookupText words the
        // reason.
        if (!lookup.found)
            return UpdateUsageError("--interface " + *settings.interfaceText + ": " +
                                    InterfaceLookupText(*settings.interfaceText, lookup.error));
        interface = lookup.found;
        // Without --interface, searchFrom stays empty; it is passed to the search and to the
        // verify wait alike.
        searchFrom = FromInterface(lookup);
    }
    if (const std::string problem = DeviceProblem(settings, table, interface ? &*interface : nullptr); !problem.empty())
        return UpdateUsageError(problem);
    std::optional<CheckedOutput> logFile;
    if (settings.logPath) {
        // The log is opened before the network starts, so a path that cannot be written ends the
        // command at once with the system's reason.
        std::FILE* file = OpenOutputFile(*settings.logPath);
        if (file == nullptr) {
            std::fprintf(stderr, "quorvel-cli update: --log %s: %s\n", settings.logPath->c_str(), std::strerror(errno));
            return EXIT_USAGE;
        }
        logFile.emplace(file, "--log " + *settings.logPath);
    }
    CheckedOutput output;
    if (!net::StartSockets()) {
        std::fputs("quorvel-cli update: UDP sockets are not available on this system\n", stderr);
        return EXIT_NOT_FOUND;
    }
    // Stop signals are installed only here, so until now a Ctrl-C ends the process with the
    // default action.
    InstallStopSignals();

    std::optional<InstrumentSearch> search;
    // A search runs unless --mac supplies the MAC and interface, and it always runs with --verify.
    if (!settings.mac || settings.verify) {
        search = SearchForInstruments(settings.devices, SweepStopFlag(), {}, searchFrom);
        if (CaughtStopSignal() != 0) {
            std::fputs("quorvel-cli update: stopped during the search\n", stderr);
            return ExitCodeForStopSignal();
        }
        // With --mac, a search that could not open a socket does not end the command; the update
        // goes on with the given MAC.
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
        const std::vector<const DeviceRecord*> chosen = ChooseFromSearch(*search->table, settings);
        if (chosen.empty()) {
            std::fprintf(stderr, "quorvel-cli update: none of the %d instruments that answered matches --match and "
                                 "--from-version; nothing was updated\n",
                         search->table->count);
            return EXIT_NOT_FOUND;
        }
        // The chosen addresses are added to settings.devices, so the rest of the command treats
        // --all like explicit --device options.
        for (const DeviceRecord* record : chosen) settings.devices.push_back(record->address);
        if (!settings.yes) {
            const bool confirmed = ConfirmAll(chosen, settings.file);
            // The signal is checked before the answer, so a Ctrl-C at the prompt exits with the
            // signal's code rather than as a refusal.
            if (CaughtStopSignal() != 0) {
                std::fputs("\nquorvel-cli update: stopped; nothing was updated\n", stderr);
                return ExitCodeForStopSignal();
            }
            if (!confirmed) {
                std::fputs("quorvel-cli update: not confirmed; nothing was updated\n", stderr);
                return EXIT_NOT_CONFIRMED;
            }
        }
    }
    std::vector<InstrumentOutcome> outcomes =
        ChooseInstruments(settings, search ? &*search : nullptr, interface ? interface->address : net::ANY_ADDRESS);
    // several decides whether lines get per-instrument heads and whether the batch table is
    // printed at the end.
    const bool several = outcomes.size() > 1;

    // Every instrument found gets a target; the display knows them all.
    DisplayMode mode;
    const bool terminal = StandardOutputIsTerminal();
    // Live lines appear only on a terminal with no --quiet, --verbose or --json. Otherwise the log
    // goes to standard output unless --quiet or --json is given: output piped without options
    // shows the log, and a terminal with --verbose shows the log instead of live lines.
    mode.liveLines = terminal && !settings.quiet && !settings.verbose && !settings.json;
    mode.logOnOutput = !settings.quiet && !settings.json && (settings.verbose || !terminal);
    mode.headLines = several;
    UpdateDisplay display(mode, output, logFile ? &*logFile : nullptr);
    std::vector<UpdateTarget> targets;
    targets.reserve(outcomes.size());
    // Targets are made only for instruments that will be served, in outcome order; the loops below
    // depend on that order.
    for (const InstrumentOutcome& outcome : outcomes) {
        if (outcome.state == InstrumentState::NotFound) continue;
        UpdateTarget& target = targets.emplace_back();
        target.macAddress = outcome.mac;
        target.interfaceAddress = outcome.interfaceAddress;
        target.deviceAddress = outcome.device;
    }
    std::vector<InstrumentView*> views;
    // i walks every outcome and t only the served ones, which pairs each outcome with its target
    // by position.
    for (std::size_t i = 0, t = 0; i < outcomes.size(); ++i) {
        const bool served = outcomes[i].state != InstrumentState::NotFound;
        UpdateTarget* target = served ? &targets[t++] : nullptr;
        InstrumentView& view = display.Add(outcomes[i], target);
        views.push_back(&view);
        if (target == nullptr) continue;
        // The log sink is set only when the display uses the log. Progress always asks for a
        // redraw, and each sink gets its view back as the context.
        if (display.WantsLog()) target->log.logSink = UpdateDisplay::LogSink;
        target->log.progressSink = UpdateDisplay::ProgressSink;
        target->log.context = &view;
    }

    if (!targets.empty()) {
        // jobs 0 means all targets at once. Descriptors asked for, e.g. 10 targets with jobs 4: 4
        // + 9 × 10 + 64 = 158. A refusal only prints a warning.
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
        // Through the StopToken on the update flag, a stop signal ends the runs by their normal
        // ending; the callback asks the display to refresh.
        ServeTargets(options, image, path.c_str(), targets, StopToken{UpdateStopFlag(), false},
                     [&display] { display.Refresh(); });
    }
    // The image bytes are released once serving is over, before the verify wait.
    image.Release();
    // Copies each target's report to its outcome, pairing them the same way as above. Only a
    // target that reached Ended counts as Ran, and a stopped run records the signal.
    for (std::size_t i = 0, t = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].state == InstrumentState::NotFound) continue;
        const UpdateTarget& target = targets[t++];
        outcomes[i].report = target.report;
        if (target.phase == TargetPhase::Ended) outcomes[i].state = InstrumentState::Ran;
        if (target.report.ending == RunEnding::Stopped) outcomes[i].stopSignal = CaughtStopSignal();
    }
    // No verification follows a stop signal.
    if (settings.verify && CaughtStopSignal() == 0)
        VerifyCompleted(outcomes, views, display, settings.verifyTimeout, searchFrom);
    // The last frame is drawn before the summaries, so they print below the live lines.
    display.Finish();

    for (const InstrumentOutcome& outcome : outcomes) {
        // Summaries go to standard error; with --json, standard output gets one JSON line per
        // instrument.
        std::fprintf(stderr, "quorvel-cli update: %s\n", SummaryLine(outcome).c_str());
        if (outcome.verifyRequested) std::fprintf(stderr, "quorvel-cli update: %s\n", VerifyLine(outcome).c_str());
    }
    if (several) std::fputs(BatchTable(outcomes).c_str(), stderr);
    if (settings.json) {
        std::string json;
        for (const InstrumentOutcome& outcome : outcomes) json += JsonSummary(outcome) + "\n";
        output.Write(json);
    }
    // Output that could not be written is reported once the updates are over.
    bool outputWritten = true;
    // Both outputs are finished and checked even when the first one failed, so each failure is
    // reported.
    for (CheckedOutput* each : {&output, logFile ? &*logFile : nullptr}) {
        if (each == nullptr || each->Finish()) continue;
        std::fprintf(stderr, "quorvel-cli update: %s: the output was not written whole\n", each->Problem().c_str());
        outputWritten = false;
    }
    // Order of exit codes: a stop signal first, then the first instrument, in order, whose code is
    // not EXIT_COMPLETED, then a failed write. With three instruments where the second failed, the
    // second's code is returned even if output also failed.
    if (CaughtStopSignal() != 0) return ExitCodeForStopSignal();
    for (const InstrumentOutcome& outcome : outcomes) {
        if (const int code = ExitCodeOf(outcome); code != EXIT_COMPLETED) return code;
    }
    return outputWritten ? EXIT_COMPLETED : EXIT_OUTPUT_FAILED;
}
