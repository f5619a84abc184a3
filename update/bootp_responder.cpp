/*
 * Answers BOOTP requests from the instruments' boot loaders. AnswerBootpRequest receives into the
 * server's shared packet buffer. AnswerBootpDatagram then finds the target by the request's
 * hardware address and checks that the request comes from a boot loader. It rewrites the same
 * buffer in place into the reply and sends it to the limited broadcast address at the requester's
 * port. The reading and verifying lines go to the matched target, or to every target when none
 * matches.
 */
#include "update/bootp_responder.h"

#include <algorithm>
#include <cstring>

#include "update/bootp_packet.h"
#include "update/log_lines.h"
#include "update/log_writing.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The whole zero-terminated text of the field equals name, letter case aside. A field
// without a zero byte holds a 64-character text, which matches no name.
bool FieldEqualsName(std::span<const std::uint8_t> field, const char* name) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        // A field shorter than name cannot match it.
        if (i >= field.size()) return false;
        if (LowerAscii(static_cast<char>(field[i])) != LowerAscii(name[i])) return false;
    }
    // The byte right after the matched name must be zero. For example, the name "tiva" requires
    // field[4] == 0, so a longer text beginning with that name does not match.
    return i < field.size() && field[i] == 0;
}

void WriteAddress(std::span<std::uint8_t> packet, std::size_t offset, net::Ipv4Address address) {
    for (int i = 0; i < 4; ++i) packet[offset + static_cast<std::size_t>(i)] = net::AddressByte(address, i);
}

}  // namespace

bool IsBootLoaderRequest(std::span<const std::uint8_t> request, const net::MacAddress& macAddress) {
    // The checks run from cheapest to dearest: length, then operation, hardware type and hardware
    // length, then the MAC bytes, then the server-name field against each boot loader name.
    if (request.size() < BOOTP_MIN_REQUEST_LENGTH) return false;
    if (request[BOOTP_OP_OFFSET] != BOOTP_OP_REQUEST) return false;
    if (request[BOOTP_HTYPE_OFFSET] != BOOTP_HTYPE_ETHERNET) return false;
    if (request[BOOTP_HLEN_OFFSET] != BOOTP_HLEN_ETHERNET) return false;
    if (!std::equal(macAddress.begin(), macAddress.end(), request.begin() + BOOTP_CHADDR_OFFSET))
        return false;
    const auto sname = request.subspan(BOOTP_SNAME_OFFSET, BOOTP_SNAME_LENGTH);
    return std::any_of(std::begin(BOOTLOADER_NAMES), std::end(BOOTLOADER_NAMES),
                       [&](const char* name) { return FieldEqualsName(sname, name); });
}

std::optional<net::MacAddress> RequestMacAddress(std::span<const std::uint8_t> request) {
    // A request too short to hold a full MAC address at the client-hardware offset yields no
    // address.
    if (request.size() < BOOTP_CHADDR_OFFSET + std::tuple_size_v<net::MacAddress>) return std::nullopt;
    net::MacAddress mac{};
    std::copy_n(request.begin() + BOOTP_CHADDR_OFFSET, mac.size(), mac.begin());
    return mac;
}

std::size_t BuildBootpReply(std::span<std::uint8_t, PACKET_BUFFER_SIZE> packet,
                            std::size_t receivedLength, net::Ipv4Address deviceAddress,
                            net::Ipv4Address interfaceAddress) {
    static_assert(BOOTP_REPLY_LENGTH <= PACKET_BUFFER_SIZE);
    // The buffer holds earlier datagrams (firmware blocks among them): never send them on.
    if (receivedLength < BOOTP_REPLY_LENGTH)
        std::fill(packet.begin() + receivedLength, packet.begin() + BOOTP_REPLY_LENGTH, 0);
    WriteAddress(packet, BOOTP_YIADDR_OFFSET, deviceAddress);
    WriteAddress(packet, BOOTP_SIADDR_OFFSET, interfaceAddress);
    packet[BOOTP_OP_OFFSET] = BOOTP_OP_REPLY;
    // sizeof copies the whole array of BOOT_FILE_NAME, including its terminator if it has one.
    std::memcpy(packet.data() + BOOTP_FILE_OFFSET, BOOT_FILE_NAME, sizeof(BOOT_FILE_NAME));
    return BOOTP_REPLY_LENGTH;
}

void AnswerBootpRequest(BootServer& server) {
    // ReceiveFrom also sets peerAddress, which the reply's port is taken from.
    const int received = server.bootpSocket.ReceiveFrom(server.packet, server.peerAddress);
    if (received < 0) {
        // A failed receive cannot be tied to any instrument, so every target gets the line.
        LogToConcerned(server, nullptr, LINE_READING_BOOTP);
        return;
    }
    AnswerBootpDatagram(server, static_cast<std::size_t>(received));
}

void AnswerBootpDatagram(BootServer& server, std::size_t length) {
    if (length > server.packet.size()) return;  // no receive gives more
    const auto request = std::span(server.packet).first(length);
    const auto mac = RequestMacAddress(request);
    UpdateTarget* target = mac ? FindTargetByMac(server, *mac) : nullptr;
    // Both lines are logged even when no target matched; they then go to every target.
    LogToConcerned(server, target, LINE_READING_BOOTP);
    LogToConcerned(server, target, LINE_VERIFYING_BOOTP);
    // A MAC address that belongs to no target, or a request that is not from a boot loader, gets
    // no reply.
    if (target == nullptr || !IsBootLoaderRequest(request, target->macAddress)) return;

    LogLine(target->log, LINE_GENERATING_BOOTP);
    const std::size_t replyLength =
        BuildBootpReply(server.packet, length, target->deviceAddress, server.interfaceAddress);
    // The flag is set before the send and does not depend on whether the send succeeds.
    target->bootpAnswered = true;
    LogLine(target->log, LINE_SENDING_BOOTP);
    // The reply's destination stays apart from peerAddress, which names the last sender.
    const net::Endpoint destination{net::LIMITED_BROADCAST, server.peerAddress.port};
    SendFromServer(server, server.bootpSocket, std::span(server.packet).first(replyLength), destination);
}
