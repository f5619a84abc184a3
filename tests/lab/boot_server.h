#pragma once
// The workstation's side of an update, written from scratch for the simulator's tests: the
// wake-up packet, a BOOTP server that answers one request, and TFTP packets to serve by hand.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/lab/lab_support.h"
#include "tests/lab/raw_udp.h"

namespace labtest {

inline const Bytes MAC = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const char* const MAC_TEXT = "02-11-22-33-44-55";

inline Bytes MagicPacket(const Bytes& mac) {
    Bytes packet(6, 0xAA);
    for (int i = 0; i < 4; ++i) packet.insert(packet.end(), mac.begin(), mac.end());
    return packet;
}

inline Bytes U16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

inline Bytes DataPacket(std::uint16_t block, const Bytes& image, std::size_t offset,
                        std::size_t length) {
    Bytes packet = {0x00, 0x03};
    const Bytes number = U16(block);
    packet.insert(packet.end(), number.begin(), number.end());
    packet.insert(packet.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return packet;
}

inline Bytes Ack(std::uint16_t block) {
    Bytes packet = {0x00, 0x04};
    const Bytes number = U16(block);
    packet.insert(packet.end(), number.begin(), number.end());
    return packet;
}

// The workstation, reduced to what a test needs: a BOOTP server socket that hears the
// limited broadcast and answers through vh23, and the TFTP server port.
struct BootServer {
    RawUdp bootp{"0.0.0.0", 67, "vh23"};
    RawUdp tftp{HOST, 69};
    RawUdp waker{HOST, 0};

    void Wake(const Bytes& mac) { waker.Send(MagicPacket(mac), "255.255.255.255", 9); }

    std::optional<Bytes> NextBootpRequest(
        Source* source = nullptr, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        return bootp.Receive(limit, source);
    }

    // Answers a request: the request itself with op, yiaddr, siaddr and file changed.
    void Answer(Bytes request, const std::string& file = "firmware.bin") {
        request.resize(300, 0);
        request[0] = 2;
        const std::array<std::uint8_t, 8> addresses = {10, 23, 0, 10, 10, 23, 0, 1};
        std::copy(addresses.begin(), addresses.end(), request.begin() + 16);
        std::fill(request.begin() + 108, request.begin() + 236, 0);
        std::copy(file.begin(), file.end(), request.begin() + 108);
        bootp.Send(request, "255.255.255.255", 68);
    }
};

// Wakes the instrument and answers its BOOTP request; the read request that follows and
// its source, or nullopt.
inline std::optional<Bytes> StartTransfer(BootServer& server, Source& client) {
    server.Wake(MAC);
    const auto request = server.NextBootpRequest();
    if (!request) return std::nullopt;
    server.Answer(*request);
    return server.tftp.Receive(std::chrono::milliseconds(3000), &client);
}

}  // namespace labtest
