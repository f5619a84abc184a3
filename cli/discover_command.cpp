// quorvel-cli discover: one sweep of the local network, listed as the window lists it
// (same column texts) plus the interface on which each instrument answered.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/checked_output.h"
#include "cli/commands.h"
#include "cli/option_parser.h"
#include "cli/platform.h"
#include "cli/stop_signals.h"
#include "cli/socket_messages.h"
#include "cli/text_output.h"
#include "discovery/device_columns.h"
#include "discovery/instrument_search.h"
#include "discovery/local_sweep.h"
#include "net/interfaces.h"

namespace {

// 0 even when nothing answered. 1 when sockets, the address table or any searchable address is
// missing, or when the sweep could not open anything.
constexpr int EXIT_SWEPT = 0;
constexpr int EXIT_NO_SWEEP = 1;

}  // namespace

void PrintDiscoverUsage(std::FILE* out) {
    std::fputs("usage: quorvel-cli discover [--json] [--interface IF]\n"
               "  Broadcasts the discovery request on UDP port 23 from every local IPv4 address\n"
               "  and lists the instruments that answer. --json prints a JSON array instead.\n"
               "  --interface IF searches from that interface alone: a local address (10.23.0.1)\n"
               "  or an interface's name (all its addresses).\n"
               "  The last column is the local address each one answered on; update --interface\n"
               "  takes that address or the interface's name: on Linux the name `ip link` shows\n"
               "  (eth0), on Windows the adapter's name as Windows shows it (\"Ethernet 2\").\n"
               "  Ctrl-C, SIGTERM or SIGHUP end the search at once and list what was found\n"
               "  (exit 128 + the signal).\n"
               "exit: 0 the sweep ran (even with no instrument); 1 no sweep was possible; 11 the\n"
               "  list could not be written; 64 bad arguments; 128+N stopped by signal N.\n",
               out);
}

namespace {

// Four bytes as eight upper-case hex digits plus the terminator fill the nine chars exactly, for
// example 01 AB 00 FF gives "01AB00FF".
std::string ExtraText(const DeviceRecord& record) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", record.extra[0], record.extra[1], record.extra[2],
                  record.extra[3]);
    return text;
}

// Builds a JSON array with one object per record, texts escaped by ToJsonString and the numeric
// fields written bare.
std::string JsonListing(const DeviceTable& devices) {
    std::string out = "[";
    for (int i = 0; i < devices.count; ++i) {
        const DeviceRecord& record = devices.records[i];
        const auto columns = FormatDeviceColumns(record);
        // The first object follows "[" on a new line and each later one follows a comma, so there
        // is no trailing comma; an empty table prints "[]" and a non-empty one closes with "]" on
        // its own line.
        out += i == 0 ? "\n" : ",\n";
        out += "  {\"address\": " + ToJsonString(columns[COLUMN_ADDRESS]);
        out += ", \"mac\": " + ToJsonString(columns[COLUMN_MAC]);
        out += ", \"number\": " + std::to_string(record.number);
        out += ", \"version\": " + ToJsonString(columns[COLUMN_VERSION]);
        out += ", \"description\": " + ToJsonString(columns[COLUMN_DESCRIPTION]);
        out += ", \"deviceType\": " + std::to_string(record.deviceType);
        out += ", \"extra\": " + ToJsonString(ExtraText(record));
        out += ", \"interfaceAddress\": " + ToJsonString(net::FormatAddress(record.interfaceAddress));
        out += "}";
    }
    out += devices.count == 0 ? "]\n" : "\n]\n";
    return out;
}

// Two passes. The first widens each column to its longest text, headers included. The second pads
// and prints every row. An empty table gives a one-line message and no headers.
std::string TableListing(const DeviceTable& devices) {
    if (devices.count == 0) return "No instruments answered.\n";
    constexpr int COLUMNS = DEVICE_COLUMN_COUNT + 1;
    const std::array<std::wstring, COLUMNS> headers{L"IP адрес", L"MAC адрес", L"Номер", L"Версия",
                                                    L"Описание", L"Интерфейс"};
    std::array<std::size_t, COLUMNS> widths{};
    for (int c = 0; c < COLUMNS; ++c) widths[c] = headers[c].size();
    auto rowTexts = [&](const DeviceRecord& record) {
        const auto columns = FormatDeviceColumns(record);
        std::array<std::wstring, COLUMNS> texts;
        std::copy(columns.begin(), columns.end(), texts.begin());
        const std::string interfaceText = net::FormatAddress(record.interfaceAddress);
        // The interface address is formatted as an ASCII dotted quad, so widening each char gives
        // the same text as a wide string.
        texts[DEVICE_COLUMN_COUNT] = std::wstring(interfaceText.begin(), interfaceText.end());
        return texts;
    };
    for (int i = 0; i < devices.count; ++i) {
        const auto texts = rowTexts(devices.records[i]);
        for (int c = 0; c < COLUMNS; ++c) widths[c] = std::max(widths[c], texts[c].size());
    }
    std::string listing;
    auto printRow = [&](const std::array<std::wstring, COLUMNS>& texts) {
        std::string& line = listing;
        for (int c = 0; c < COLUMNS; ++c) {
            line += ToTerminalText(texts[c]);
            // Widths are counted in wide characters before conversion, so Cyrillic headers pad the
            // same as Latin text. Each column but the last is padded to its width plus two spaces:
            // a 7-character text in a 9-wide column gets 4 spaces.
            if (c + 1 < COLUMNS) line.append(widths[c] - texts[c].size() + 2, ' ');
        }
        line += '\n';
    };
    printRow(headers);
    for (int i = 0; i < devices.count; ++i) printRow(rowTexts(devices.records[i]));
    return listing;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli discover: %s\nTry 'quorvel-cli discover --help'.\n", message.c_str());
    return EXIT_USAGE;
}

}  // namespace

int RunDiscoverCommand(int argc, char** argv) {
    const ParseResult parsed = ParseOptions(
        argc, argv, {{"--json", "", false, false}, {"--interface", "", true, false}, {"--help", "-h", false, false}});
    // --help wins only when parsing succeeded, so "--help --bogus" still reports the bad option.
    if (parsed.options.Has("--help") && parsed.error.empty()) {
        PrintDiscoverUsage(stdout);
        return EXIT_SWEPT;
    }
    if (!parsed.error.empty()) return UsageError(parsed.error);
    if (!parsed.options.operands.empty()) return UsageError("unexpected argument '" + parsed.options.operands.front() + "'");
    const bool json = parsed.options.Has("--json");
    SweepControl control;
    // The interface is resolved before any socket is started, so a bad name is a usage error (64),
    // not a sweep failure.
    if (const auto interfaceText = parsed.options.Value("--interface")) {
        const net::InterfaceLookup lookup = net::FindLocalInterface(*interfaceText);
        if (!lookup.found)
            return UsageError("--interface " + *interfaceText + ": " + InterfaceLookupText(*interfaceText, lookup.error));
        control.from = FromInterface(lookup);
    }

    if (!net::StartSockets()) {
        std::fputs("quorvel-cli discover: UDP sockets are not available on this system\n", stderr);
        return EXIT_NO_SWEEP;
    }
    const auto table = net::ListInterfaceAddresses();
    if (!table) {
        std::fputs("quorvel-cli discover: the table of local IPv4 addresses is not available\n", stderr);
        return EXIT_NO_SWEEP;
    }
    // Stops before sweeping when no local address both passes IsSweptAddress and, with
    // --interface, the interface filter. The message says which of the two cases it is.
    if (std::none_of(table->begin(), table->end(), [&](const net::InterfaceAddress& row) {
            return IsSweptAddress(row.address) && (!control.from || control.from(row));
        })) {
        std::fputs(control.from ? "quorvel-cli discover: that interface has no IPv4 address to search from "
                                  "(127.0.0.1 is not searched)\n"
                                : "quorvel-cli discover: this host has no IPv4 address to search from "
                                  "(127.0.0.1 is not searched)\n",
                   stderr);
        return EXIT_NO_SWEEP;
    }

    // Handlers go in before the sweep, and its stop flag is handed to the sweep so that a signal
    // ends it early.
    InstallStopSignals();
    // Value-initialised: the table starts all zero, as the window's does.
    const auto devices = std::make_unique<DeviceTable>();
    control.stop = SweepStopFlag();
    const SweepOutcome outcome = SweepLocalNetwork(devices->records, control);
    devices->count = outcome.count;
    // A sweep cut short by a signal is not treated as unable to search; whatever it found is still
    // listed.
    if (CaughtStopSignal() == 0 && !outcome.Searched()) {
        std::fprintf(stderr, "quorvel-cli discover: cannot search: %s\n",
                     CannotSearchText(outcome.openError).c_str());
        return EXIT_NO_SWEEP;
    }

    // A stopped sweep lists what it had found, so that nothing seen is lost.
    CheckedOutput output;
    output.Write(json ? JsonListing(*devices) : TableListing(*devices));
    const bool written = output.Finish();
    if (!written) std::fprintf(stderr, "quorvel-cli discover: %s: the list was not written whole\n", output.Problem().c_str());
    // A caught signal decides the exit code even when the list could not be written.
    if (CaughtStopSignal() != 0) {
        std::fputs("quorvel-cli discover: stopped\n", stderr);
        return ExitCodeForStopSignal();
    }
    return written ? EXIT_SWEPT : EXIT_OUTPUT_FAILED;
}
