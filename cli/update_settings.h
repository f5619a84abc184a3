#pragma once
// The command line of `quorvel-cli update`: its options, their checks, and its usage text.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/option_parser.h"
#include "net/address.h"

struct UpdateSettings {
    std::string file;
    std::vector<net::Ipv4Address> devices;
    bool all = false;
    bool yes = false;
    std::optional<net::MacAddress> mac;
    std::optional<std::string> interfaceText;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    std::optional<std::string> logPath;
    std::chrono::milliseconds wakeTimeout{};
    std::chrono::milliseconds stallTimeout{};
    bool verify = false;
    std::chrono::milliseconds verifyTimeout{};
    bool allowEmpty = false;
    std::size_t jobs = 0;  // instruments served at once; 0: all of them
    std::optional<std::string> match;          // --all: description glob
    std::optional<std::string> fromVersion;    // --all: version now, as the table shows it
    std::optional<std::string> expectVersion;  // --verify: the version after
};

extern const std::vector<OptionDefinition> UPDATE_OPTIONS;

// Prints the message and where to find the usage on standard error; returns EXIT_USAGE.
int UpdateUsageError(const std::string& message);

// Fills settings; an exit code when the command line cannot be used.
std::optional<int> ReadUpdateSettings(const ParsedOptions& options, UpdateSettings& settings);
