// quorvel-cli update: the firmware of one or several instruments replaced, one after the
// other, each run's log printed as it comes and its outcome summed up in one line.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/image_check.h"
#include "cli/option_parser.h"
#include "cli/platform.h"
#include "cli/socket_messages.h"
#include "cli/stop_signals.h"
#include "cli/text_output.h"
#include "cli/update_outcome.h"
#include "discovery/device_columns.h"
#include "discovery/local_sweep.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "update/update_run.h"
#include "update/update_run_options.h"
#include "update/wide_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double DEFAULT_WAKE_TIMEOUT_S = 30;
constexpr double DEFAULT_STALL_TIMEOUT_S = 30;
constexpr double DEFAULT_VERIFY_TIMEOUT_S = 60;
constexpr double MAX_TIMEOUT_S = 7 * 24 * 3600;

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvel-cli update [options] --device ADDR [--device ADDR ...] FILE\n"
        "       quorvel-cli update [options] --mac MAC --interface IF --device ADDR FILE\n"
        "       quorvel-cli update [options] --all [--yes] FILE\n"
        "  Wakes each instrument's Ethernet boot loader, answers its BOOTP request with its\n"
        "  address and serves FILE to it as \"firmware.bin\" by TFTP, from the local address\n"
        "  of the interface it was found on. Without --mac and --interface, one discovery\n"
        "  sweep finds the instruments (it ends as soon as all of them have answered).\n"
        "  Several --device, or --all (every instrument of one sweep, after a confirmation),\n"
        "  update the instruments one after the other with the same image.\n"
        "options:\n"
        "  --mac MAC            the instrument's MAC address, 02-11-22-33-44-55\n"
        "  --interface IF       local address (10.23.0.1) or interface name (eth0) to serve from\n"
        "  --wake-timeout S     give up when the boot loader has not asked for its address\n"
        "                       S seconds after the first wake-up packet (default 30; 0: never)\n"
        "  --stall-timeout S    give up when no acknowledgement has advanced the transfer for\n"
        "                       S seconds (default 30; 0: never)\n"
        "  --verify             after the update, search until the instrument answers again\n"
        "                       and report its version before and after\n"
        "  --verify-timeout S   how long --verify searches (default 60)\n"
        "  --allow-empty        serve an empty image (refused otherwise)\n"
        "  --yes, -y            no confirmation for --all\n"
        "  --quiet, -q          no log: a progress bar on a terminal, then the summary\n"
        "  --log FILE           write the full log to FILE, whatever is shown\n"
        "  --json               the outcome as one JSON object per instrument on standard\n"
        "                       output instead of the log\n"
        "  Options take their value as --name VALUE or --name=VALUE; -- ends the options.\n"
        "  Ctrl-C, SIGTERM or SIGHUP stop the search or the update cleanly. When the reader\n"
        "  of the log goes away (a closed pipe), the update goes on without it.\n"
        "  Each update ends with one summary line on standard error: what was served\n"
        "  (bytes, blocks, time, rate, SHA-256 of the image), or why it did not complete.\n"
        "exit: 0 every instrument updated (and answered again, with --verify); 1 image file\n"
        "  unusable; 2 BOOTP server socket (UDP 67) failed; 3 TFTP server socket (UDP 69)\n"
        "  failed; 4 wake-up socket failed; 5 ended before the transfer completed; 6 no\n"
        "  instrument answered from ADDR, or no search was possible; 7 the boot loader never\n"
        "  asked (--wake-timeout); 8 the transfer stalled (--stall-timeout); 9 no answer\n"
        "  after the update (--verify); 10 --all not confirmed; 64 bad arguments; 128+N\n"
        "  stopped by signal N (130 Ctrl-C). With several instruments: the code of the first\n"
        "  that did not succeed.\n",
        out);
}

const std::vector<OptionDefinition> OPTIONS = {
    {"--mac", "", true, false},          {"--interface", "", true, false},
    {"--device", "", true, true},        {"--all", "", false, false},
    {"--yes", "-y", false, false},       {"--quiet", "-q", false, false},
    {"--json", "", false, false},        {"--log", "", true, false},
    {"--wake-timeout", "", true, false}, {"--stall-timeout", "", true, false},
    {"--verify", "", false, false},      {"--verify-timeout", "", true, false},
    {"--allow-empty", "", false, false}, {"--help", "-h", false, false},
};

struct Settings {
    std::string file;
    std::vector<net::Ipv4Address> devices;
    bool all = false;
    bool yes = false;
    std::optional<MacAddress> mac;
    std::optional<std::string> interfaceText;
    bool quiet = false;
    bool json = false;
    std::optional<std::string> logPath;
    milliseconds wakeTimeout{};
    milliseconds stallTimeout{};
    bool verify = false;
    milliseconds verifyTimeout{};
    bool allowEmpty = false;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli update: %s\n", message.c_str());
    PrintUsage(stderr);
    return EXIT_USAGE;
}

// Seconds as a number from 0 up; nullopt when the text is no such number.
std::optional<milliseconds> ParseSeconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(seconds >= 0) || seconds > MAX_TIMEOUT_S) return std::nullopt;
    return milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// Fills settings; an exit code when the command line cannot be used.
std::optional<int> ReadSettings(const ParsedOptions& options, Settings& settings) {
    if (options.operands.size() != 1) {
        return UsageError(options.operands.empty() ? "no image file given" : "only one image file may be given");
    }
    settings.file = options.operands.front();
    for (const std::string& text : options.All("--device")) {
        const auto address = net::ParseAddress(text);
        if (!address) return UsageError("not an IPv4 address: '" + text + "'");
        if (std::find(settings.devices.begin(), settings.devices.end(), *address) != settings.devices.end())
            return UsageError("--device " + text + " is given twice");
        settings.devices.push_back(*address);
    }
    settings.all = options.Has("--all");
    if (settings.all == !settings.devices.empty()) return UsageError("give --device ADDR (one or more) or --all");
    if (const auto mac = options.Value("--mac")) {
        settings.mac = net::ParseMac(*mac);
        if (!settings.mac) return UsageError("not a MAC address: '" + *mac + "'");
    }
    settings.interfaceText = options.Value("--interface");
    if (settings.mac.has_value() != settings.interfaceText.has_value())
        return UsageError("--mac and --interface go together (or leave both out to find them by a sweep)");
    if (settings.mac && settings.devices.size() != 1)
        return UsageError("--mac and --interface name one instrument: give exactly one --device");
    settings.yes = options.Has("--yes");
    settings.quiet = options.Has("--quiet");
    settings.json = options.Has("--json");
    settings.logPath = options.Value("--log");
    settings.verify = options.Has("--verify");
    settings.allowEmpty = options.Has("--allow-empty");
    struct Limit {
        const char* name;
        double byDefault;
        milliseconds& value;
    };
    for (const Limit& limit : {Limit{"--wake-timeout", DEFAULT_WAKE_TIMEOUT_S, settings.wakeTimeout},
                               Limit{"--stall-timeout", DEFAULT_STALL_TIMEOUT_S, settings.stallTimeout},
                               Limit{"--verify-timeout", DEFAULT_VERIFY_TIMEOUT_S, settings.verifyTimeout}}) {
        const auto text = options.Value(limit.name);
        const auto value = ParseSeconds(text.value_or(std::to_string(limit.byDefault)));
        if (!value) return UsageError(std::string(limit.name) + " takes seconds (0 or more): '" + text.value_or("") + "'");
        limit.value = *value;
    }
    return std::nullopt;
}

// The local address that --interface names (an address of this host, or the first IPv4
// address of an interface by name); the message that says why not otherwise.
std::optional<net::Ipv4Address> ResolveInterface(const std::string& text, std::string& why) {
    const auto table = net::ListInterfaceAddresses();
    if (!table) {
        why = "the table of local IPv4 addresses is not available";
        return std::nullopt;
    }
    if (const auto address = net::ParseAddress(text)) {
        for (const auto& row : *table) {
            if (row.address == *address) return *address;
        }
        why = NotAnAddressOfThisHost(*address);
        return std::nullopt;
    }
    for (const auto& row : *table) {
        if (row.interfaceName == text) return row.address;
    }
    why = "no interface named '" + text + "' with an IPv4 address on this host";
    return std::nullopt;
}

// Where the log goes: standard output (unless quiet or JSON) and the --log file.
struct LogOutput {
    bool showLog = true;
    bool showBar = false;
    std::FILE* logFile = nullptr;
    int shownPercent = -1;
    // The reader of standard output went away (a closed pipe): nothing more is written
    // there, and the update goes on to its end.
    bool readerLost = false;

    void Show(const std::string& text) {
        if (readerLost) return;
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) readerLost = true;
    }
    void Keep(const std::string& text) {
        if (logFile != nullptr) std::fwrite(text.data(), 1, text.size(), logFile);
    }
    void Line(const std::string& text) {
        Keep(text);
        if (showLog) Show(text);
    }
    void EndBar() {
        if (shownPercent >= 0) Show("\n");
        shownPercent = -1;
    }
};

void PrintLogLine(void* context, const wchar_t* text) {
    KeepUpdateStopRaised();
    static_cast<LogOutput*>(context)->Line(ToUtf8(text));
}

void ShowProgress(void* context, unsigned percent) {
    KeepUpdateStopRaised();
    auto* output = static_cast<LogOutput*>(context);
    if (!output->showBar || static_cast<int>(percent) == output->shownPercent) return;
    output->shownPercent = static_cast<int>(percent);
    constexpr unsigned WIDTH = 40;
    const unsigned filled = percent * WIDTH / 100;
    output->Show("\r[" + std::string(filled, '#') + std::string(WIDTH - filled, ' ') + "] " +
                 std::to_string(percent) + "%");
}

struct LogFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One sweep for the instruments of the command line (all of them with --all), ended as
// soon as every one looked for has answered.
struct SearchResult {
    std::unique_ptr<DeviceTable> table = std::make_unique<DeviceTable>();
    SweepOutcome outcome;
};

SearchResult Search(const std::vector<net::Ipv4Address>& wanted, const DiscoveryTimeouts& timeouts = {}) {
    SearchResult result;
    SweepControl control;
    control.stop = SweepStopFlag();
    if (!wanted.empty()) {
        control.enough = [&wanted](std::span<const DeviceRecord> found) {
            return std::all_of(wanted.begin(), wanted.end(), [found](net::Ipv4Address address) {
                return std::any_of(found.begin(), found.end(),
                                   [address](const DeviceRecord& record) { return record.address == address; });
            });
        };
    }
    result.outcome = SweepLocalNetwork(result.table->records, control, timeouts);
    result.table->count = result.outcome.count;
    return result;
}

const DeviceRecord* FindRecord(const DeviceTable& table, net::Ipv4Address address) {
    for (int i = 0; i < table.count; ++i) {
        if (table.records[i].address == address) return &table.records[i];
    }
    return nullptr;
}

std::wstring VersionText(const DeviceRecord& record) { return FormatDeviceColumns(record)[COLUMN_VERSION]; }

// After a completed update: searches until the instrument answers again, or the limit.
// A rebooting instrument misses the request of a search, so a new search (a new request)
// starts every second.
void Verify(InstrumentOutcome& outcome, milliseconds limit) {
    const auto start = Clock::now();
    const std::vector<net::Ipv4Address> wanted{outcome.device};
    DiscoveryTimeouts timeouts;
    timeouts.quietBeforeFirstReply = milliseconds(1000);
    while (CaughtStopSignal() == 0 && Clock::now() - start < limit) {
        const SearchResult found = Search(wanted, timeouts);
        if (const DeviceRecord* record = FindRecord(*found.table, outcome.device)) {
            outcome.versionAfter = VersionText(*record);
            outcome.answeredAfter = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            return;
        }
        if (!found.outcome.Searched()) return;
    }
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

}  // namespace

int RunUpdateCommand(int argc, char** argv) {
    const ParseResult parsed = ParseOptions(argc, argv, OPTIONS);
    if (!parsed.error.empty()) return UsageError(parsed.error);
    if (parsed.options.Has("--help")) {
        PrintUsage(stdout);
        return EXIT_COMPLETED;
    }
    Settings settings;
    if (const auto exitCode = ReadSettings(parsed.options, settings)) return *exitCode;

    // Nothing touches the network before the image and the interface are known to be usable.
    if (const std::string problem = CheckImageFile(settings.file, settings.allowEmpty); !problem.empty()) {
        std::fprintf(stderr, "quorvel-cli update: %s\n", problem.c_str());
        return UPDATE_FILE_FAILED;
    }
    std::optional<net::Ipv4Address> interfaceAddress;
    if (settings.interfaceText) {
        std::string why;
        interfaceAddress = ResolveInterface(*settings.interfaceText, why);
        if (!interfaceAddress) return UsageError("--interface " + *settings.interfaceText + ": " + why);
    }
    std::unique_ptr<std::FILE, LogFileCloser> logFile;
    if (settings.logPath) {
        logFile.reset(OpenOutputFile(*settings.logPath));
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

    // The instruments, in the order given (or found, with --all).
    std::vector<InstrumentOutcome> outcomes;
    const bool searchNeeded = !settings.mac || settings.verify;
    SearchResult search;
    if (searchNeeded) {
        search = Search(settings.devices);
        if (CaughtStopSignal() != 0) {
            std::fputs("quorvel-cli update: stopped during the search\n", stderr);
            return ExitCodeForStopSignal();
        }
        if (!search.outcome.Searched() && !settings.mac) {
            std::fprintf(stderr, "quorvel-cli update: cannot search: %s\n",
                         CannotSearchText(search.outcome.openError).c_str());
            return EXIT_NOT_FOUND;
        }
    }
    if (settings.all) {
        if (search.table->count == 0) {
            std::fputs("quorvel-cli update: no instrument answered the search\n", stderr);
            return EXIT_NOT_FOUND;
        }
        for (int i = 0; i < search.table->count; ++i) settings.devices.push_back(search.table->records[i].address);
        if (!settings.yes && !ConfirmAll(*search.table, settings.file)) {
            std::fputs("quorvel-cli update: not confirmed; nothing was updated\n", stderr);
            return EXIT_NOT_CONFIRMED;
        }
    }
    for (const net::Ipv4Address device : settings.devices) {
        InstrumentOutcome outcome;
        outcome.device = device;
        const DeviceRecord* record = searchNeeded ? FindRecord(*search.table, device) : nullptr;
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

    LogOutput output;
    output.showLog = !settings.quiet && !settings.json;
    output.showBar = settings.quiet && !settings.json && StandardOutputIsTerminal();
    output.logFile = logFile.get();
    const std::wstring path = FromUtf8(settings.file);
    UpdateRunOptions runOptions;
    runOptions.wakeTimeout = settings.wakeTimeout;
    runOptions.stallTimeout = settings.stallTimeout;
    runOptions.digestImage = true;
    const bool several = outcomes.size() > 1;

    for (InstrumentOutcome& outcome : outcomes) {
        if (CaughtStopSignal() != 0) break;  // the rest stay "not started"
        if (outcome.state == InstrumentState::NotFound) {
            std::fprintf(stderr, "quorvel-cli update: %s\n", SummaryLine(outcome).c_str());
            continue;
        }
        if (several) output.Line("==> " + InstrumentName(outcome) + "\n");
        const auto start = Clock::now();
        outcome.runResult = RunFirmwareUpdateWithOptions(runOptions, outcome.mac, outcome.interfaceAddress,
                                                         outcome.device, path.c_str(), PrintLogLine, ShowProgress,
                                                         &output, &outcome.report);
        outcome.duration = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        outcome.stopSignal = CaughtStopSignal();
        outcome.state = InstrumentState::Ran;
        output.EndBar();
        if (settings.verify && outcome.report.transferCompleted && outcome.stopSignal == 0) {
            outcome.verifyRequested = true;
            Verify(outcome, settings.verifyTimeout);
        }
        std::fprintf(stderr, "quorvel-cli update: %s\n", SummaryLine(outcome).c_str());
        if (outcome.verifyRequested) std::fprintf(stderr, "quorvel-cli update: %s\n", VerifyLine(outcome).c_str());
        if (output.logFile != nullptr) std::fflush(output.logFile);
    }

    if (several) std::fputs(BatchTable(outcomes).c_str(), stderr);
    if (settings.json) {
        std::string json;
        for (const InstrumentOutcome& outcome : outcomes) json += JsonSummary(outcome) + "\n";
        output.Show(json);
    }
    if (CaughtStopSignal() != 0) return ExitCodeForStopSignal();
    for (const InstrumentOutcome& outcome : outcomes) {
        if (const int code = ExitCodeOf(outcome); code != EXIT_COMPLETED) return code;
    }
    return EXIT_COMPLETED;
}
