#pragma once
// Searches for given instruments: before an update (one sweep, ended as soon as every one
// looked for has answered) and after it (new sweeps until each answers again).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "discovery/device_record.h"
#include "discovery/local_sweep.h"
#include "net/address.h"

struct InstrumentSearch {
    std::unique_ptr<DeviceTable> table = std::make_unique<DeviceTable>();
    SweepOutcome outcome;

    // The record of the instrument at address, or null.
    const DeviceRecord* Find(net::Ipv4Address address) const;
};

// One sweep for the instruments at `wanted` (every instrument that answers, when empty),
// ended as soon as all of them have answered.
// `from`, when given, names the local addresses searched from (SweepControl::from).
InstrumentSearch SearchForInstruments(std::span<const net::Ipv4Address> wanted, const std::atomic<bool>* stop,
                                      const DiscoveryTimeouts& timeouts = {},
                                      std::function<bool(const net::InterfaceAddress&)> from = {});

// An instrument looked for after its update: its record once it answered again.
struct Reappearance {
    net::Ipv4Address address = net::ANY_ADDRESS;
    std::optional<DeviceRecord> record;
    std::chrono::steady_clock::time_point answeredAt{};
};

// Sweeps until every one of `wanted` has answered again, for at most `limit`. A rebooting
// instrument misses the request of a sweep, so a new sweep (a new request) starts every
// second. Ends early when no sweep is possible or the stop is raised.
std::vector<Reappearance> AwaitInstruments(std::span<const net::Ipv4Address> wanted, std::chrono::milliseconds limit,
                                           const std::atomic<bool>* stop,
                                           const std::function<bool(const net::InterfaceAddress&)>& from = {});

// Searches from what --interface found: every address of an interface named, or the one
// address given.
std::function<bool(const net::InterfaceAddress&)> FromInterface(const net::InterfaceLookup& lookup);
