// quorvel-cli update: one firmware update of one instrument, the log printed as it comes.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "discovery/local_sweep.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "update/update_run.h"
#include "update/update_run_options.h"
#include "update/wide_text.h"

namespace {

// Exit codes besides the run's results 1..4.
constexpr int EXIT_COMPLETED = 0;
constexpr int EXIT_NOT_COMPLETED = 5;
constexpr int EXIT_NOT_FOUND = 6;

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvel-cli update [--mac MAC --interface ADDR] --device ADDR [--quiet] FILE\n"
        "  Wakes the instrument's Ethernet boot loader, answers its BOOTP request with ADDR\n"
        "  and serves FILE to it as \"firmware.bin\" by TFTP, from the local address of\n"
        "  --interface. Without --mac and --interface, one discovery sweep finds the\n"
        "  instrument that answers from --device and takes both from its record.\n"
        "  MAC is written 02-11-22-33-44-55. --quiet shows a progress bar instead of the log.\n"
        "  Ctrl-C, SIGTERM or SIGHUP stop the search or the update cleanly. When the reader\n"
        "  of the log goes away (a closed pipe), the update goes on without it.\n"
        "exit: 0 transfer completed; 1 file unreadable; 2 BOOTP socket failed; 3 TFTP\n"
        "  socket failed; 4 wake-up socket failed; 5 ended before the transfer completed;\n"
        "  6 no instrument answered from ADDR; 64 bad arguments; 128+N stopped by signal N\n",
        out);
}

struct Output {
    bool quiet = false;
    int shownPercent = -1;
    // The reader of standard output went away (a closed pipe): nothing more is written,
    // and the update goes on to its end.
    bool readerLost = false;
};

// Writes text to standard output unless its reader is gone.
void Show(Output& output, const std::string& text) {
    if (output.readerLost) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) output.readerLost = true;
}

void PrintLogLine(void* context, const wchar_t* text) {
    KeepUpdateStopRaised();
    auto* output = static_cast<Output*>(context);
    if (!output->quiet) Show(*output, ToUtf8(text));
}

void ShowProgress(void* context, unsigned percent) {
    KeepUpdateStopRaised();
    auto* output = static_cast<Output*>(context);
    if (!output->quiet || static_cast<int>(percent) == output->shownPercent) return;
    output->shownPercent = static_cast<int>(percent);
    constexpr unsigned WIDTH = 40;
    const unsigned filled = percent * WIDTH / 100;
    std::string bar = "\r[" + std::string(filled, '#') + std::string(WIDTH - filled, ' ') + "] ";
    bar += std::to_string(percent) + "%";
    Show(*output, bar);
}

std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = hex(text[i * 3]);
        const int low = hex(text[i * 3 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        if (i < 5 && text[i * 3 + 2] != '-' && text[i * 3 + 2] != ':') return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

struct Arguments {
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::optional<net::Ipv4Address> interfaceAddress;
    std::optional<net::Ipv4Address> deviceAddress;
    bool quiet = false;
    bool help = false;
    std::string file;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli update: %s\n", message.c_str());
    PrintUsage(stderr);
    return EXIT_USAGE;
}

// Fills arguments; an exit code when the command line is wrong.
std::optional<int> ParseArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view option = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (option == "--help" || option == "-h") {
            arguments.help = true;
        } else if (option == "--quiet" || option == "-q") {
            arguments.quiet = true;
        } else if (option == "--mac") {
            const char* text = value();
            if (text == nullptr) return UsageError("--mac needs a value");
            arguments.mac = ParseMac(text);
            if (!arguments.mac) return UsageError(std::string("not a MAC address: '") + text + "'");
        } else if (option == "--interface" || option == "--device") {
            const char* text = value();
            if (text == nullptr) return UsageError(std::string(option) + " needs a value");
            const auto address = net::ParseAddress(text);
            if (!address) return UsageError(std::string("not an IPv4 address: '") + text + "'");
            (option == "--interface" ? arguments.interfaceAddress : arguments.deviceAddress) = *address;
        } else if (option.size() > 1 && option[0] == '-') {
            return UsageError(std::string("unknown option '") + argv[i] + "'");
        } else if (!arguments.file.empty()) {
            return UsageError("only one image file may be given");
        } else {
            arguments.file = argv[i];
        }
    }
    if (arguments.help) return std::nullopt;
    if (!arguments.deviceAddress) return UsageError("--device is required");
    if (arguments.mac.has_value() != arguments.interfaceAddress.has_value())
        return UsageError("--mac and --interface go together (or leave both out to find them by a sweep)");
    if (arguments.file.empty()) return UsageError("no image file given");
    return std::nullopt;
}

// One sweep, ended as soon as the instrument has answered; takes the MAC address and
// interface address of the instrument that answers from the device address. An exit code
// when it cannot.
std::optional<int> FindInstrument(Arguments& arguments) {
    if (!net::StartSockets()) {
        std::fputs("quorvel-cli update: UDP sockets are not available on this system\n", stderr);
        return EXIT_NOT_FOUND;
    }
    const net::Ipv4Address wanted = *arguments.deviceAddress;
    SweepControl control;
    control.stop = SweepStopFlag();
    control.enough = [wanted](std::span<const DeviceRecord> found) { return found.back().address == wanted; };
    const auto devices = std::make_unique<DeviceTable>();
    const SweepOutcome outcome = SweepLocalNetwork(devices->records, control);
    devices->count = outcome.count;
    if (CaughtStopSignal() != 0) {
        std::fputs("quorvel-cli update: stopped during the search\n", stderr);
        return ExitCodeForStopSignal();
    }
    if (!outcome.Searched()) {
        std::fputs("quorvel-cli update: cannot search: no local IPv4 address could bind UDP port 23\n", stderr);
        return EXIT_NOT_FOUND;
    }

    for (int i = 0; i < devices->count; ++i) {
        const DeviceRecord& record = devices->records[i];
        if (record.address != wanted) continue;
        arguments.mac = record.mac;
        arguments.interfaceAddress = record.interfaceAddress;
        if (!arguments.quiet) {
            std::fprintf(stderr, "quorvel-cli update: %s answered on interface %s\n",
                         net::FormatAddress(record.address).c_str(),
                         net::FormatAddress(record.interfaceAddress).c_str());
        }
        return std::nullopt;
    }
    std::fprintf(stderr, "quorvel-cli update: no instrument answered from %s\n", net::FormatAddress(wanted).c_str());
    return EXIT_NOT_FOUND;
}

const char* ResultText(int result) {
    switch (result) {
        case UPDATE_FILE_FAILED: return "the image file cannot be read";
        case UPDATE_BOOTP_SOCKET_FAILED: return "the BOOTP server socket (UDP port 67) cannot be opened";
        case UPDATE_TFTP_SOCKET_FAILED: return "the TFTP server socket (UDP port 69) cannot be opened";
        case UPDATE_MAGIC_SOCKET_FAILED: return "the wake-up socket cannot be opened";
        default: return "the update failed";
    }
}

}  // namespace

int RunUpdateCommand(int argc, char** argv) {
    Arguments arguments;
    if (const auto exitCode = ParseArguments(argc, argv, arguments)) return *exitCode;
    if (arguments.help) {
        PrintUsage(stdout);
        return EXIT_COMPLETED;
    }
    InstallStopSignals();

    if (!arguments.mac) {
        if (const auto exitCode = FindInstrument(arguments)) return *exitCode;
    }
    if (CaughtStopSignal() != 0) return ExitCodeForStopSignal();
    if (!net::StartSockets()) {
        std::fputs("quorvel-cli update: UDP sockets are not available on this system\n", stderr);
        return EXIT_NOT_COMPLETED;
    }

    Output output;
    output.quiet = arguments.quiet;
    const std::wstring path = FromUtf8(arguments.file);
    UpdateRunReport report;
    const int result = RunFirmwareUpdateWithOptions(UpdateRunOptions{}, *arguments.mac,
                                                    *arguments.interfaceAddress, *arguments.deviceAddress,
                                                    path.c_str(), PrintLogLine, ShowProgress, &output, &report);
    if (output.shownPercent >= 0) Show(output, "\n");

    if (result != UPDATE_DONE) {
        std::fprintf(stderr, "quorvel-cli update: %s\n", ResultText(result));
        return result;
    }
    if (report.transferCompleted) return EXIT_COMPLETED;
    if (CaughtStopSignal() != 0) {
        std::fputs("quorvel-cli update: stopped before the transfer completed\n", stderr);
        return ExitCodeForStopSignal();
    }
    std::fputs("quorvel-cli update: the update ended before the transfer completed\n", stderr);
    return EXIT_NOT_COMPLETED;
}
