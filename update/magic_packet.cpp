/*
 * Builds the wake-up datagram for one MAC address and broadcasts it from the given socket.
 */
#include "update/magic_packet.h"

#include <algorithm>

MagicPacket BuildMagicPacket(const net::MacAddress& macAddress) {
    MagicPacket packet{};
    std::fill_n(packet.begin(), MAGIC_LEAD_IN_LENGTH, MAGIC_LEAD_IN_BYTE);
    for (std::size_t copy = 0; copy < MAGIC_MAC_COPIES; ++copy) {
        // Copy k starts at 6 + 6k, so the copies sit at 6, 12, 18 and 24 and end at byte 30.
        std::copy(macAddress.begin(), macAddress.end(),
                  packet.begin() + MAGIC_LEAD_IN_LENGTH + copy * macAddress.size());
    }
    return packet;
}

bool SendMagicPacket(net::UdpSocket& socket, const net::MacAddress& macAddress) {
    const MagicPacket packet = BuildMagicPacket(macAddress);
    // A failed send (a negative count) and a short one both give false.
    return socket.SendTo(packet, net::Endpoint{net::LIMITED_BROADCAST, MAGIC_PORT}) ==
           static_cast<int>(MAGIC_PACKET_LENGTH);
}
