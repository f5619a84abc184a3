/*
 * Runs discovery sweeps that look for given instrument addresses. SearchForInstruments sets up a
 * SweepControl whose enough callback ends the sweep once every wanted address is among the records
 * so far. It runs SweepLocalNetwork into a heap-held table and stores the record count there for
 * Find. AwaitInstruments repeats such searches for the addresses still missing, keeping the first
 * record and time for each. It stops when all have answered, the limit has passed, the stop is
 * raised, or a sweep could open no socket.
 */
#include "discovery/instrument_search.h"

#include <algorithm>

namespace {

// A linear scan over the records collected so far.
bool Answered(std::span<const DeviceRecord> found, net::Ipv4Address address) {
    return std::any_of(found.begin(), found.end(), [address](const DeviceRecord& record) { return record.address == address; });
}

}  // namespace

// Only the first count records are looked at; the slots beyond hold no result of this sweep.
const DeviceRecord* InstrumentSearch::Find(net::Ipv4Address address) const {
    for (int i = 0; i < table->count; ++i) {
        if (table->records[i].address == address) return &table->records[i];
    }
    return nullptr;
}

InstrumentSearch SearchForInstruments(std::span<const net::Ipv4Address> wanted, const std::atomic<bool>* stop,
                                      const DiscoveryTimeouts& timeouts,
                                      std::function<bool(const net::InterfaceAddress&)> from) {
    InstrumentSearch search;
    SweepControl control;
    control.stop = stop;
    control.from = std::move(from);
    if (!wanted.empty()) {
        // The lambda copies the span but not the addresses, so `wanted` must outlive the sweep.
        // With `wanted` empty, enough stays unset and the sweep runs until the network is quiet.
        control.enough = [wanted](std::span<const DeviceRecord> found) {
            return std::all_of(wanted.begin(), wanted.end(),
                               [found](net::Ipv4Address address) { return Answered(found, address); });
        };
    }
    search.outcome = SweepLocalNetwork(search.table->records, control, timeouts);
    search.table->count = search.outcome.count;
    return search;
}

// lookup.found is dereferenced on both paths, so the lookup must have found an interface or
// address.
std::function<bool(const net::InterfaceAddress&)> FromInterface(const net::InterfaceLookup& lookup) {
    if (lookup.byName) {
        return [index = lookup.found->interfaceIndex](const net::InterfaceAddress& row) {
            return row.interfaceIndex == index;
        };
    }
    return [address = lookup.found->address](const net::InterfaceAddress& row) { return row.address == address; };
}

std::vector<Reappearance> AwaitInstruments(std::span<const net::Ipv4Address> wanted, std::chrono::milliseconds limit,
                                           const std::atomic<bool>* stop,
                                           const std::function<bool(const net::InterfaceAddress&)>& from) {
    using Clock = std::chrono::steady_clock;
    std::vector<Reappearance> result;
    // result keeps the order of `wanted`, with one entry per element, duplicates included.
    for (const net::Ipv4Address address : wanted) result.push_back({address, std::nullopt, {}});
    std::vector<net::Ipv4Address> missing(wanted.begin(), wanted.end());
    DiscoveryTimeouts timeouts;
    // With no reply a sweep then ends after about one second of quiet, so a fresh request goes out
    // roughly every second.
    timeouts.quietBeforeFirstReply = std::chrono::milliseconds(1000);
    const auto start = Clock::now();
    // The limit is checked only between sweeps, so a sweep started just before it can run on to
    // its own bounds.
    while (!missing.empty() && !(stop != nullptr && stop->load()) && Clock::now() - start < limit) {
        const InstrumentSearch search = SearchForInstruments(missing, stop, timeouts, from);
        const auto now = Clock::now();
        for (Reappearance& each : result) {
            // Entries that already answered are skipped, so answeredAt keeps the time of the first
            // sweep that found them.
            const DeviceRecord* record = each.record ? nullptr : search.Find(each.address);
            if (record == nullptr) continue;
            each.record = *record;
            each.answeredAt = now;
            std::erase(missing, each.address);
        }
        // With no socket opened a sweep listens to nothing; repeating it would only spin until the
        // limit.
        if (!search.outcome.Searched()) break;
    }
    return result;
}
