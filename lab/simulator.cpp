/*
 * Loads the configuration and then runs a single-threaded event loop that simulates every
 * configured instrument on addresses of this host. RunSimulator parses the config file and opens
 * the report. Prepare ties each instrument to the interface that owns its address, opens the three
 * shared UDP ports and creates boot loaders. Each pass of Run waits in ppoll on those ports and
 * every active TFTP socket until the nearest timed event, then drains the readable sockets, sends
 * due delayed replies, ticks the loaders and advances reboots. One datagram goes to every
 * instrument it addresses, so one broadcast can reach many instruments.
 */
#include "lab/simulator.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <queue>
#include <sstream>
#include <vector>

#include "lab/boot_loader.h"
#include "lab/config.h"
#include "lab/fault_plan.h"
#include "lab/report.h"
#include "lab/udp.h"

namespace lab {
namespace {

// One buffer serves all three ports. Its contents hold only until the next Receive, so each
// datagram is handled before the next read.
constexpr std::size_t PORT_RECEIVE_BUFFER = 2048;
// Caps each drain so a flooded port cannot starve the other ports, the due replies and the timers
// in the same pass.
constexpr int MAX_DATAGRAMS_PER_PASS = 256;
// Once this many delayed replies are waiting, further delayed requests are dropped without a
// report line.
constexpr std::size_t MAX_PENDING_REPLIES = 65536;
// Even with nothing scheduled, the loop wakes at least this often to recheck the exit condition.
constexpr auto MAX_WAIT = std::chrono::milliseconds(1000);

// The config is copied into the member, and faults is built from that member. This relies on
// config being declared before faults.
struct Instrument {
    explicit Instrument(const InstrumentConfig& configuration)
        : config(configuration), faults(config), version(config.reply.version) {}
    InstrumentConfig config;
    unsigned interfaceIndex = 0;
    Ipv4Bytes broadcast{};  // the directed broadcast address of its network
    FaultPlan faults;
    std::unique_ptr<BootLoader> bootLoader;
    std::string addressText;
    // Lets a PendingReply name its instrument by position in instruments_ instead of holding a
    // pointer.
    std::size_t index = 0;  // in the simulator's list

    // The discovery responder across reboots.
    std::uint32_t version;            // what its replies carry now
    unsigned updatesRebootedFor = 0;  // completed updates that have begun a reboot
    unsigned boots = 0;               // reboots begun: a reply queued before one is never sent
    std::optional<Clock::time_point> rebootEndsAt;  // set while it reboots
};

// The operator> orders entries by due time only, so std::greater turns pending_ into a min-heap
// with the earliest reply on top.
struct PendingReply {
    Clock::time_point due;
    std::size_t instrument;
    unsigned boot;  // the instrument's boots when the request was heard
    Peer destination;
    bool operator>(const PendingReply& other) const { return due > other.due; }
};

class Simulator {
public:
    // The random engine is seeded from random_device, so random faults differ between runs. Each
    // index is set right after its push, so it equals the instrument's position.
    Simulator(std::vector<InstrumentConfig> configs, const SimulatorOptions& options, Report& report)
        : options_(options), report_(report), random_(std::random_device{}()) {
        for (const auto& config : configs) {
            instruments_.push_back(std::make_unique<Instrument>(config));
            instruments_.back()->index = instruments_.size() - 1;
        }
    }

    int Run(const volatile std::sig_atomic_t& stopRequested);

private:
    bool Prepare();
    // Instruments that hear a datagram that arrived on an interface for a destination.
    std::vector<Instrument*> Listeners(unsigned interfaceIndex, const Ipv4Bytes& destination);
    void DrainDiscovery(Clock::time_point now);
    void DrainMagic(Clock::time_point now);
    void DrainBootp(Clock::time_point now);
    void SendDueReplies(Clock::time_point now);
    void SendReply(Instrument& instrument, const Peer& destination);
    void AdvanceReboot(Instrument& instrument, Clock::time_point now);
    unsigned CompletedUpdates() const;
    bool AnyLingeringOrRebooting() const;

    // Only a reference is held, so the caller's options must outlive the simulator, as they do in
    // RunSimulator.
    const SimulatorOptions& options_;
    Report& report_;
    std::mt19937 random_;
    // Each Instrument lives on the heap, so its address stays fixed while the vector grows.
    // Listeners results and the boot loaders' references to config and faults depend on this.
    std::vector<std::unique_ptr<Instrument>> instruments_;
    PortSocket discoverySocket_;
    PortSocket magicSocket_;
    PortSocket bootpSocket_;
    // Built in Prepare only after the ports are open, and every BootLoader keeps a reference to
    // it.
    std::unique_ptr<BootLoaderContext> bootContext_;
    std::priority_queue<PendingReply, std::vector<PendingReply>, std::greater<>> pending_;
    std::array<std::uint8_t, PORT_RECEIVE_BUFFER> buffer_{};
};

Ipv4Bytes BroadcastOf(const Ipv4Bytes& address, const Ipv4Bytes& netmask) {
    Ipv4Bytes broadcast{};
    for (std::size_t i = 0; i < 4; ++i) {
        broadcast[i] = static_cast<std::uint8_t>(address[i] | static_cast<std::uint8_t>(~netmask[i]));
    }
    return broadcast;
}

bool Prepared(PortSocket& socket, std::uint16_t port) {
    if (socket.Open(port)) return true;
    std::fprintf(stderr, "quorvel-lab: cannot open UDP port %u: %s\n", port, std::strerror(errno));
    return false;
}

// Any instrument address not assigned on this host fails the whole run. Loaders are created last
// because they need the interface index, the fault plan and the shared context.
bool Simulator::Prepare() {
    const auto locals = ListLocalAddresses();
    if (!locals) {
        std::fprintf(stderr, "quorvel-lab: cannot read the address table: %s\n", std::strerror(errno));
        return false;
    }
    for (auto& instrument : instruments_) {
        instrument->addressText = FormatAddress(instrument->config.address);
        const LocalAddress* match = nullptr;
        for (const auto& local : *locals) {
            // If several local entries carry the same address, the last one found sets the
            // interface.
            if (local.address == instrument->config.address) match = &local;
        }
        if (match == nullptr) {
            std::fprintf(stderr, "quorvel-lab: line %d: %s is not an address of this namespace\n",
                         instrument->config.line, instrument->addressText.c_str());
            return false;
        }
        instrument->interfaceIndex = match->interfaceIndex;
        instrument->broadcast = BroadcastOf(match->address, match->netmask);
    }
    // The checks short-circuit, so a later port is not opened once an earlier one fails.
    if (!Prepared(discoverySocket_, DISCOVERY_PORT) || !Prepared(magicSocket_, MAGIC_PORT) ||
        !Prepared(bootpSocket_, BOOTP_CLIENT_PORT)) {
        return false;
    }
    bootContext_ = std::make_unique<BootLoaderContext>(
        BootLoaderContext{report_, bootpSocket_, options_.outputDirectory, random_});
    for (auto& instrument : instruments_) {
        if (instrument->config.bootloader) {
            instrument->bootLoader = std::make_unique<BootLoader>(
                instrument->config, instrument->interfaceIndex, instrument->faults, *bootContext_);
        }
    }
    return true;
}

std::vector<Instrument*> Simulator::Listeners(unsigned interfaceIndex, const Ipv4Bytes& destination) {
    std::vector<Instrument*> listeners;
    const bool limited = destination == Ipv4Bytes{255, 255, 255, 255};
    for (auto& instrument : instruments_) {
        if (instrument->interfaceIndex != interfaceIndex) continue;
        if (limited || instrument->broadcast == destination || instrument->config.address == destination) {
            listeners.push_back(instrument.get());
        }
    }
    return listeners;
}

void Simulator::DrainDiscovery(Clock::time_point now) {
    for (int i = 0; i < MAX_DATAGRAMS_PER_PASS; ++i) {
        ReceivedDatagram datagram;
        const ReceiveStatus status = discoverySocket_.Receive(buffer_, datagram);
        if (status == ReceiveStatus::Empty) return;
        // A dropped receive skips just that datagram and still counts toward the pass limit.
        if (status == ReceiveStatus::Dropped) continue;
        const std::string from = FormatAddress(datagram.source.address);
        const auto bytes = std::span(buffer_).first(datagram.length);
        if (!IsDiscoveryRequest(bytes)) {
            report_.Line("discovery-invalid from=" + from + " to=" + FormatAddress(datagram.destination) +
                         " bytes=" + std::to_string(datagram.length) +
                         " port=" + std::to_string(datagram.source.port));
            continue;
        }
        if (datagram.source.port == 0 || datagram.source.address == Ipv4Bytes{}) continue;
        for (Instrument* instrument : Listeners(datagram.interfaceIndex, datagram.destination)) {
            // The request is logged for each listener before the silent and reboot checks, so even
            // instruments that stay quiet show that they heard it.
            report_.Line("discovery-request from=" + from + " to=" + instrument->addressText +
                         " port=" + std::to_string(datagram.source.port));
            if (instrument->config.silent || instrument->rebootEndsAt) continue;
            // A zero delay replies at once. Otherwise the reply is queued with the current boot
            // count, so a reboot before it is due cancels it.
            if (instrument->config.delayMs == 0) {
                SendReply(*instrument, datagram.source);
            } else if (pending_.size() < MAX_PENDING_REPLIES) {
                pending_.push({now + std::chrono::milliseconds(instrument->config.delayMs), instrument->index,
                               instrument->boots, datagram.source});
            }
        }
    }
}

// The reply carries the current version, not the configured one, so it shows the result of a
// completed reboot.
void Simulator::SendReply(Instrument& instrument, const Peer& destination) {
    DiscoveryReplyFields fields = instrument.config.reply;
    fields.version = instrument.version;
    std::array<std::uint8_t, MAX_REPLY_DATAGRAM> reply{};
    const std::size_t length = BuildDiscoveryReply(fields, reply);
    const auto datagram = std::span(reply).first(length);
    // Each copy asks the fault plan for its own decision, so reply ordinals count copies. With
    // copies=3 and drop=reply:2, the first and third copies go out.
    for (unsigned copy = 0; copy < instrument.config.copies; ++copy) {
        const auto decision = instrument.faults.Next(PacketKind::Reply);
        if (decision.drop) {
            report_.Line("fault mac=" + FormatMac(instrument.config.reply.mac) +
                         " action=drop packet=reply:" + std::to_string(decision.ordinal));
            continue;
        }
        const int sends = decision.duplicate ? 2 : 1;
        // A duplicated copy is sent and logged twice.
        for (int s = 0; s < sends; ++s) {
            discoverySocket_.SendFrom(datagram, instrument.config.address, instrument.interfaceIndex,
                                      destination);
            report_.Line("discovery-reply from=" + instrument.addressText + " to=" +
                         FormatPeer(destination) + " bytes=" + std::to_string(length));
        }
    }
}

void Simulator::SendDueReplies(Clock::time_point now) {
    // Pops every entry due by now, earliest first, and leaves later ones for a future pass.
    while (!pending_.empty() && pending_.top().due <= now) {
        const PendingReply reply = pending_.top();
        pending_.pop();
        Instrument& instrument = *instruments_[reply.instrument];
        // A reboot since the request was heard has lost it.
        if (instrument.rebootEndsAt || instrument.boots != reply.boot) continue;
        SendReply(instrument, reply.destination);
    }
}

// A completed update begins a reboot; when it has lasted reboot-ms the responder answers
// again, with the version the update brought.
void Simulator::AdvanceReboot(Instrument& instrument, Clock::time_point now) {
    const InstrumentConfig& config = instrument.config;
    // Compares counts instead of reacting to single events, so several updates finished before one
    // check begin a single reboot.
    if (instrument.bootLoader &&
        instrument.bootLoader->CompletedUpdates() != instrument.updatesRebootedFor) {
        instrument.updatesRebootedFor = instrument.bootLoader->CompletedUpdates();
        // Bumping boots invalidates every reply already queued for this instrument.
        ++instrument.boots;
        instrument.rebootEndsAt = now + std::chrono::milliseconds(config.rebootMs);
        report_.Line("rebooting mac=" + FormatMac(config.reply.mac) +
                     " ms=" + std::to_string(config.rebootMs));
    }
    // With reboot-ms 0, the reboot ends in the same call that began it, so the new version applies
    // at once.
    if (instrument.rebootEndsAt && now >= *instrument.rebootEndsAt) {
        instrument.rebootEndsAt.reset();
        instrument.version = config.versionAfter.value_or(config.reply.version);
        report_.Line("rebooted mac=" + FormatMac(config.reply.mac) +
                     " version=" + FormatHex32(instrument.version));
    }
}

// Only instruments with a boot loader whose MAC equals the packet's are woken. All matching
// listeners wake, and one magic-unmatched line is logged when none does.
void Simulator::DrainMagic(Clock::time_point now) {
    for (int i = 0; i < MAX_DATAGRAMS_PER_PASS; ++i) {
        ReceivedDatagram datagram;
        const ReceiveStatus status = magicSocket_.Receive(buffer_, datagram);
        if (status == ReceiveStatus::Empty) return;
        if (status == ReceiveStatus::Dropped) continue;
        const std::string from = FormatAddress(datagram.source.address);
        const auto mac = ParseMagicPacket(std::span(buffer_).first(datagram.length));
        if (!mac) {
            report_.Line("magic-invalid from=" + from + " to=" + FormatAddress(datagram.destination) +
                         " bytes=" + std::to_string(datagram.length));
            continue;
        }
        bool matched = false;
        for (Instrument* instrument : Listeners(datagram.interfaceIndex, datagram.destination)) {
            if (!instrument->bootLoader || instrument->config.reply.mac != *mac) continue;
            matched = true;
            report_.Line("magic mac=" + FormatMac(*mac) + " from=" + from +
                         " to=" + FormatAddress(datagram.destination));
            instrument->bootLoader->OnWake(now);
        }
        if (!matched) {
            report_.Line("magic-unmatched mac=" + FormatMac(*mac) + " from=" + from +
                         " to=" + FormatAddress(datagram.destination));
        }
    }
}

// Every listener with a loader gets the same bytes, and each loader decides whether the datagram
// concerns it.
void Simulator::DrainBootp(Clock::time_point now) {
    for (int i = 0; i < MAX_DATAGRAMS_PER_PASS; ++i) {
        ReceivedDatagram datagram;
        const ReceiveStatus status = bootpSocket_.Receive(buffer_, datagram);
        if (status == ReceiveStatus::Empty) return;
        if (status == ReceiveStatus::Dropped) continue;
        for (Instrument* instrument : Listeners(datagram.interfaceIndex, datagram.destination)) {
            if (instrument->bootLoader) {
                instrument->bootLoader->OnBootpDatagram(std::span(buffer_).first(datagram.length),
                                                        datagram.source, now);
            }
        }
    }
}

// A sum over all loaders, compared with exitAfterUpdates in Run.
unsigned Simulator::CompletedUpdates() const {
    unsigned total = 0;
    for (const auto& instrument : instruments_) {
        if (instrument->bootLoader) total += instrument->bootLoader->CompletedUpdates();
    }
    return total;
}

// A reboot in progress or a loader in its Dallying phase holds off the exit from exitAfterUpdates
// until it ends.
bool Simulator::AnyLingeringOrRebooting() const {
    for (const auto& instrument : instruments_) {
        if (instrument->rebootEndsAt) return true;
        if (instrument->bootLoader &&
            instrument->bootLoader->CurrentPhase() == BootLoader::Phase::Dallying) {
            return true;
        }
    }
    return false;
}

int Simulator::Run(const volatile std::sig_atomic_t& stopRequested) {
    if (!Prepare()) return 1;
    report_.Line("ready");
    if (!options_.readyPath.empty()) {
        // Writing to a temporary name and then renaming means anyone watching readyPath never sees
        // a partly written file.
        const std::string temporary = options_.readyPath + ".tmp";
        std::ofstream(temporary) << "ready\n";
        if (std::rename(temporary.c_str(), options_.readyPath.c_str()) != 0) {
            std::fprintf(stderr, "quorvel-lab: cannot write %s\n", options_.readyPath.c_str());
            return 1;
        }
    }

    // An empty mask means ppoll unblocks all signals only for the length of the wait.
    sigset_t waitMask;
    sigemptyset(&waitMask);
    std::vector<pollfd> descriptors;
    std::vector<BootLoader*> polledLoaders;
    while (!stopRequested) {
        if (options_.exitAfterUpdates && CompletedUpdates() >= *options_.exitAfterUpdates &&
            !AnyLingeringOrRebooting()) {
            report_.Line("exit updates=" + std::to_string(CompletedUpdates()));
            return 0;
        }
        descriptors.clear();
        polledLoaders.clear();
        // The three ports always take positions 0 to 2. Loader sockets follow from 3, so
        // polledLoaders[i] pairs with descriptors[3 + i].
        descriptors.push_back({discoverySocket_.Descriptor(), POLLIN, 0});
        descriptors.push_back({magicSocket_.Descriptor(), POLLIN, 0});
        descriptors.push_back({bootpSocket_.Descriptor(), POLLIN, 0});
        auto now = Clock::now();
        // The wait ends at the earliest of: one second, the first queued reply, any reboot end or
        // any loader deadline.
        auto wakeAt = now + MAX_WAIT;
        if (!pending_.empty()) wakeAt = std::min(wakeAt, pending_.top().due);
        for (auto& instrument : instruments_) {
            if (instrument->rebootEndsAt) wakeAt = std::min(wakeAt, *instrument->rebootEndsAt);
            BootLoader* loader = instrument->bootLoader.get();
            if (loader == nullptr) continue;
            if (const auto deadline = loader->Deadline()) wakeAt = std::min(wakeAt, *deadline);
            if (loader->TftpDescriptor() >= 0) {
                descriptors.push_back({loader->TftpDescriptor(), POLLIN, 0});
                polledLoaders.push_back(loader);
            }
        }
        // A deadline already past gives a zero timeout, so ppoll returns at once and the overdue
        // work runs in this pass.
        const auto wait = std::max(Clock::duration::zero(), wakeAt - now);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        // Splits the wait into whole seconds and the remaining nanoseconds. For example, 1.25 s
        // gives {1, 250000000}.
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     wait - seconds)
                                                     .count())};
        // Signals are blocked outside this call, so a stop request cannot slip in between
        // the test of the flag and the wait.
        const int ready = ::ppoll(descriptors.data(), descriptors.size(), &timeout, &waitMask);
        // EINTR means a signal arrived during the wait. The pass continues and the loop test then
        // sees the stop flag.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "quorvel-lab: poll: %s\n", std::strerror(errno));
            return 1;
        }
        // The time is read again after the wait, so replies and timers are judged against the
        // moment of waking.
        now = Clock::now();
        if (ready > 0) {
            if (descriptors[0].revents != 0) DrainDiscovery(now);
            if (descriptors[1].revents != 0) DrainMagic(now);
            if (descriptors[2].revents != 0) DrainBootp(now);
            for (std::size_t i = 0; i < polledLoaders.size(); ++i) {
                // A loader that ended its transfer in this pass has no socket any more.
                if (descriptors[3 + i].revents != 0 &&
                    polledLoaders[i]->TftpDescriptor() == descriptors[3 + i].fd) {
                    polledLoaders[i]->OnTftpReadable(now);
                }
            }
        }
        // Runs every pass whether or not a socket was ready. AdvanceReboot follows OnTimer, so an
        // update completed by a timer in this pass begins its reboot in the same pass.
        SendDueReplies(now);
        for (auto& instrument : instruments_) {
            if (instrument->bootLoader) instrument->bootLoader->OnTimer(now);
            AdvanceReboot(*instrument, now);
        }
    }
    report_.Line("stopped");
    return 0;
}

}  // namespace

// Returns 2 when the config cannot be read or parsed, 1 when the report or the run fails, and
// otherwise whatever Run returns. The report is opened only after the config parses.
int RunSimulator(const SimulatorOptions& options, const volatile std::sig_atomic_t& stopRequested) {
    std::ifstream file(options.configPath);
    if (!file) {
        std::fprintf(stderr, "quorvel-lab: cannot read %s\n", options.configPath.c_str());
        return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    ParsedConfig parsed = ParseConfig(text.str());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "quorvel-lab: %s: %s\n", options.configPath.c_str(), parsed.error.c_str());
        return 2;
    }
    Report report;
    if (!report.Open(options.reportPath)) {
        std::fprintf(stderr, "quorvel-lab: cannot open %s: %s\n", options.reportPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The report is a local here, and it outlives the simulator that holds a reference to it.
    Simulator simulator(std::move(parsed.instruments), options, report);
    return simulator.Run(stopRequested);
}

}  // namespace lab
