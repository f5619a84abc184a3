#pragma once
// A boot server with one instrument, for driving datagrams through the real BOOTP and TFTP
// handlers without a network: what they would send is captured, the data sockets they open
// are unbound sockets that nothing is ever sent on, and every line and percentage they
// report is kept. Nothing leaves the process and no port is bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/address.h"
#include "net/udp_socket.h"
#include "update/boot_server.h"
#include "update/update_target.h"

namespace fuzzsession {

struct SentDatagram {
    const net::UdpSocket* socket = nullptr;  // the server's or transfer's socket it would leave from
    std::vector<std::uint8_t> bytes;
    net::Endpoint destination;
};

struct Capture {
    std::vector<SentDatagram> sent;
    std::vector<std::uint16_t> dataPorts;  // every port a data socket was asked for
    bool refuseDataSockets = false;        // every data socket fails to open
    std::vector<std::wstring> lines;
    std::vector<unsigned> progress;

    void Clear() {
        sent.clear();
        dataPorts.clear();
        lines.clear();
        progress.clear();
    }

    static int Send(void* context, const net::UdpSocket& socket, std::span<const std::uint8_t> datagram,
                    net::Endpoint destination) {
        static_cast<Capture*>(context)->sent.push_back(
            SentDatagram{&socket, {datagram.begin(), datagram.end()}, destination});
        return static_cast<int>(datagram.size());
    }
    static net::UdpSocket Open(void* context, net::Ipv4Address, std::uint16_t port) {
        auto* self = static_cast<Capture*>(context);
        self->dataPorts.push_back(port);
        if (self->refuseDataSockets) return {};
        return net::UdpSocket::Create();  // never bound, never sent on
    }
    static void Log(void* context, const wchar_t* text) { static_cast<Capture*>(context)->lines.emplace_back(text); }
    static void Progress(void* context, unsigned percent) {
        static_cast<Capture*>(context)->progress.push_back(percent);
    }
};

const net::MacAddress FUZZ_MAC{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const net::Ipv4Address FUZZ_INTERFACE = net::MakeAddress(10, 23, 0, 1);
const net::Ipv4Address FUZZ_DEVICE = net::MakeAddress(10, 23, 0, 10);

// One server serving one target, wired to capture; no socket of it is open. It stays where
// it was made: the target points at its server.
struct FuzzSession {
    BootServer server;
    UpdateTarget target;
    std::unique_ptr<std::uint8_t[]> imageBytes;  // owned here unless the image lives elsewhere

    explicit FuzzSession(Capture& capture) {
        server.interfaceAddress = FUZZ_INTERFACE;
        server.sendDatagram = Capture::Send;
        server.openDataSocket = Capture::Open;
        server.networkContext = &capture;
        target.macAddress = FUZZ_MAC;
        target.interfaceAddress = FUZZ_INTERFACE;
        target.deviceAddress = FUZZ_DEVICE;
        target.log.logSink = Capture::Log;
        target.log.progressSink = Capture::Progress;
        target.log.context = &capture;
        target.server = &server;
        server.targets.push_back(&target);
    }
    FuzzSession(const FuzzSession&) = delete;
    FuzzSession& operator=(const FuzzSession&) = delete;

    // The target's image becomes bytes, kept for the session's life.
    void OwnImage(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size) {
        imageBytes = std::move(bytes);
        target.image = std::span<const std::uint8_t>(imageBytes.get(), size);
    }
};

// Puts a datagram into packet as a receive does: only its own bytes are written.
inline void Receive(FuzzSession& session, std::span<const std::uint8_t> datagram, net::Endpoint source) {
    std::copy(datagram.begin(), datagram.end(), session.server.packet.begin());
    session.server.peerAddress = source;
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

}  // namespace fuzzsession
