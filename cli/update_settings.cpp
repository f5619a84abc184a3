/*
 * Reads and checks the command line of the update command into UpdateSettings. ReadUpdateSettings
 * checks the operand and the options in a fixed order and stops at the first problem, printing it
 * on standard error and returning EXIT_USAGE. A returned nullopt means settings is fully filled.
 * The time limits and --jobs accept plain digits only, so forms that strtod or stoul would also
 * take are refused before conversion. UPDATE_OPTIONS is the list the option parser works from, and
 * PrintUpdateUsage gives the help text for the same options.
 */
#include "cli/update_settings.h"

#include <algorithm>
#include <cstdlib>

#include "cli/commands.h"
#include "update/instrument_address.h"

namespace {

using std::chrono::milliseconds;

// Used when the option is absent: 30 s to wake, 30 s without progress, 60 s for --verify.
constexpr milliseconds DEFAULT_WAKE_TIMEOUT{30000};
constexpr milliseconds DEFAULT_STALL_TIMEOUT{30000};
constexpr milliseconds DEFAULT_VERIFY_TIMEOUT{60000};
// A week in seconds, the largest limit accepted.
constexpr double MAX_TIMEOUT_S = 7 * 24 * 3600;
// The largest --jobs value.
constexpr std::size_t MAX_JOBS = 256;

// Seconds written as decimal digits with at most one point (30, 1.5, .25), 0 (no limit)
// or from 1 ms up to a week; nullopt for anything else: signs, spaces, hex, exponents and
// the words strtod also takes, and a value that would round to 0, which means "never".
std::optional<milliseconds> ParseSeconds(const std::string& text) {
    // The first point splits the text, so a second point lands in fraction and fails the digit
    // check: "1.5.2" has fraction "5.2" and is refused.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Refuses "." and the empty text; "30", ".25" and "5." all pass this check.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // With only digits and at most one point, strtod reads the whole text. The seven-digit cap on
    // the whole part keeps the value small before the week limit is applied.
    if (!digits(whole) || !digits(fraction) || whole.size() > 7) return std::nullopt;
    const double seconds = std::strtod(text.c_str(), nullptr);
    if (seconds > MAX_TIMEOUT_S) return std::nullopt;
    // "0", "0.0" and ".000" all mean no limit.
    if (seconds == 0) return milliseconds(0);
    // Anything below 1 ms would round to 0, which would mean no limit, so it is refused. "0.0004"
    // is refused, while "0.001" gives 1 ms.
    if (seconds < 0.001) return std::nullopt;
    // Rounds to the nearest millisecond: 1.5 gives 1500 ms, and 0.0015 gives 1.5 + 0.5, truncated
    // to 2 ms.
    return milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// A whole number from 1 to limit, digits only.
std::optional<std::size_t> ParseCount(const std::string& text, std::size_t limit) {
    // Six digits at most keep stoul well within range, so it cannot throw. Leading zeros are
    // allowed ("007" gives 7), and 0 is refused below.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::size_t value = std::stoul(text);
    if (value < 1 || value > limit) return std::nullopt;
    return value;
}

}  // namespace

// The options the parser accepts, each with its short form where there is one; every one of them
// is described in the usage text below.
const std::vector<OptionDefinition> UPDATE_OPTIONS = {
    {"--mac", "", true, false},          {"--interface", "", true, false},
    {"--device", "", true, true},        {"--all", "", false, false},
    {"--yes", "-y", false, false},       {"--quiet", "-q", false, false},
    {"--verbose", "-v", false, false},   {"--jobs", "-j", true, false},
    {"--json", "", false, false},        {"--log", "", true, false},
    {"--wake-timeout", "", true, false}, {"--stall-timeout", "", true, false},
    {"--verify", "", false, false},      {"--verify-timeout", "", true, false},
    {"--allow-empty", "", false, false}, {"--help", "-h", false, false},
    {"--match", "", true, false},        {"--from-version", "", true, false},
    {"--expect-version", "", true, false},
};

// The exit codes listed here are the constants in update_outcome.h, 11 for output and 64 for
// usage, plus 128+N.
void PrintUpdateUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvel-cli update [options] --device ADDR [--device ADDR ...] FILE\n"
        "       quorvel-cli update [options] --mac MAC --interface IF --device ADDR FILE\n"
        "       quorvel-cli update [options] --all [--match PATTERN] [--from-version V] [--yes] FILE\n"
        "  Wakes each instrument's Ethernet boot loader, answers its BOOTP request with its\n"
        "  address and serves FILE to it as \"firmware.bin\" by TFTP, from the local address\n"
        "  of the interface it was found on. Without --mac, one discovery sweep finds the\n"
        "  instruments (it ends as soon as all of them have answered); with --interface it\n"
        "  searches from that interface alone.\n"
        "  Several --device, or --all (every instrument of one sweep, after a confirmation),\n"
        "  are updated at the same time with the same image, read once.\n"
        "options:\n"
        "  --mac MAC            the instrument's MAC address, 02-11-22-33-44-55\n"
        "  --interface IF       local address (10.23.0.1) or interface name: with --mac the\n"
        "                       interface to serve from, without it the only one searched;\n"
        "                       names on Linux as `ip link` shows them (eth0), on Windows the\n"
        "                       adapter's name (\"Ethernet 2\")\n"
        "  --wake-timeout S     give up when the boot loader has not asked for its address\n"
        "                       S seconds after the first wake-up packet (default 30)\n"
        "  --stall-timeout S    give up when no acknowledgement has advanced the transfer for\n"
        "                       S seconds (default 30)\n"
        "  --verify             after the update, search until the instrument answers again\n"
        "                       and report its version before and after\n"
        "  --verify-timeout S   how long --verify searches (default 60)\n"
        "  --expect-version V   with --verify: any version but V after the update fails\n"
        "                       (exit 9); V as the device table shows it (1.3)\n"
        "                       Seconds: 0 means no limit (never give up), otherwise at\n"
        "                       least 0.001; digits with at most one point.\n"
        "  --match PATTERN      with --all: only instruments whose description matches\n"
        "                       PATTERN (* and ?, letter case ignored)\n"
        "  --from-version V     with --all: only instruments now at version V\n"
        "  --allow-empty        serve an empty image (refused otherwise)\n"
        "  --yes, -y            no confirmation for --all\n"
        "  --jobs N             serve at most N instruments at once (1: one after the other)\n"
        "  --quiet, -q          show only the summary lines\n"
        "  --verbose, -v        show the full log on a terminal too (instead of one live line\n"
        "                       per instrument)\n"
        "  --log FILE           write the full log to FILE, whatever is shown\n"
        "  --json               the outcome as one JSON object per instrument on standard\n"
        "                       output instead of the log\n"
        "  On a terminal each instrument has one live line (phase, block, bar, rate); into a\n"
        "  pipe or a file the log lines go out, each headed by its instrument's address when\n"
        "  there are several (--log FILE likewise).\n"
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
        "  after the update, or not the --expect-version (--verify); 10 --all not\n"
        "  confirmed; 11 the output (standard output or --log) could not be written; 64 bad\n"
        "  arguments; 128+N\n"
        "  stopped by signal N (130 Ctrl-C). With several instruments: the code of the first\n"
        "  that did not succeed.\n",
        out);
}

int UpdateUsageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli update: %s\nTry 'quorvel-cli update --help'.\n", message.c_str());
    return EXIT_USAGE;
}

std::optional<int> ReadUpdateSettings(const ParsedOptions& options, UpdateSettings& settings) {
    // Exactly one operand, the image file; none and several get different messages.
    if (options.operands.size() != 1) {
        return UpdateUsageError(options.operands.empty() ? "no image file given" : "only one image file may be given");
    }
    settings.file = options.operands.front();
    // Each --device is parsed and kept in the order given. A repeated address is refused rather
    // than served twice.
    for (const std::string& text : options.All("--device")) {
        const auto address = net::ParseAddress(text);
        if (!address) return UpdateUsageError("not an IPv4 address: '" + text + "'");
        if (std::find(settings.devices.begin(), settings.devices.end(), *address) != settings.devices.end())
            return UpdateUsageError("--device " + text + " is given twice");
        settings.devices.push_back(*address);
    }
    settings.all = options.Has("--all");
    // Exactly one of --device and --all: both together, or neither, is refused.
    if (settings.all == !settings.devices.empty()) return UpdateUsageError("give --device ADDR (one or more) or --all");
    if (const auto mac = options.Value("--mac")) {
        settings.mac = net::ParseMac(*mac);
        if (!settings.mac) return UpdateUsageError("not a MAC address: '" + *mac + "'");
        // A MAC that parses can still be refused by CheckInstrumentMac, and the message says why.
        if (const MacAddressProblem problem = CheckInstrumentMac(*settings.mac); problem != MacAddressProblem::None)
            return UpdateUsageError("--mac " + *mac + " is " + DescribeMacAddressProblem(problem));
    }
    settings.interfaceText = options.Value("--interface");
    // This is checked before the device count, so --mac without --interface is reported first.
    if (settings.mac && !settings.interfaceText)
        return UpdateUsageError("--mac needs --interface, the interface to serve the instrument from");
    settings.match = options.Value("--match");
    settings.fromVersion = options.Value("--from-version");
    // The filters only narrow --all, so they are refused with --device.
    if ((settings.match || settings.fromVersion) && !settings.all)
        return UpdateUsageError("--match and --from-version choose among the instruments of --all");
    settings.expectVersion = options.Value("--expect-version");
    if (settings.expectVersion && !options.Has("--verify"))
        return UpdateUsageError("--expect-version needs --verify, which asks the instrument for its version");
    // --mac names a single instrument, so it needs exactly one --device.
    if (settings.mac && settings.devices.size() != 1)
        return UpdateUsageError("--mac and --interface name one instrument: give exactly one --device");
    settings.yes = options.Has("--yes");
    settings.quiet = options.Has("--quiet");
    settings.verbose = options.Has("--verbose");
    if (settings.quiet && settings.verbose) return UpdateUsageError("--quiet and --verbose exclude each other");
    // When --jobs is absent, jobs stays 0, which means all instruments at once.
    if (const auto jobs = options.Value("--jobs")) {
        const auto value = ParseCount(*jobs, MAX_JOBS);
        if (!value)
            return UpdateUsageError("--jobs takes a whole number from 1 to " + std::to_string(MAX_JOBS) + ": '" + *jobs + "'");
        settings.jobs = *value;
    }
    settings.json = options.Has("--json");
    settings.logPath = options.Value("--log");
    settings.verify = options.Has("--verify");
    settings.allowEmpty = options.Has("--allow-empty");
    // Each Limit holds a reference to its field in settings, so one loop fills all three timeouts.
    struct Limit {
        const char* name;
        milliseconds byDefault;
        milliseconds& value;
    };
    for (const Limit& limit : {Limit{"--wake-timeout", DEFAULT_WAKE_TIMEOUT, settings.wakeTimeout},
                               Limit{"--stall-timeout", DEFAULT_STALL_TIMEOUT, settings.stallTimeout},
                               Limit{"--verify-timeout", DEFAULT_VERIFY_TIMEOUT, settings.verifyTimeout}}) {
        const auto text = options.Value(limit.name);
        // When the option is absent the default is used and cannot fail. A missing value therefore
        // always comes from a given text, and value_or only satisfies the type of the message.
        const auto value = text ? ParseSeconds(*text) : std::optional<milliseconds>(limit.byDefault);
        if (!value)
            return UpdateUsageError(std::string(limit.name) + " takes seconds: 0 (no limit) or from 0.001 up, as digits: '" +
                                    text.value_or("") + "'");
        limit.value = *value;
    }
    // nullopt tells the caller that the command line is usable and settings is complete.
    return std::nullopt;
}

