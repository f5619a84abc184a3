#pragma once
// The BOOTP responder: answers a boot loader's request, and only that, with the
// instrument's own address, the workstation's interface address and "firmware.bin".

#include <cstddef>
#include <optional>
#include <span>

#include "net/address.h"
#include "update/boot_server.h"

// Whether request is the boot loader's: op 1, Ethernet hardware of length 6 with
// macAddress, and an sname of exactly "stellaris" or "tiva" in any letter case.
// Requests shorter than the fixed BOOTP part are not.
bool IsBootLoaderRequest(std::span<const std::uint8_t> request, const net::MacAddress& macAddress);
// The client hardware address of a request long enough to carry one.
std::optional<net::MacAddress> RequestMacAddress(std::span<const std::uint8_t> request);

// Turns the request in the first receivedLength bytes of packet into the reply, in
// place; bytes of the reply beyond those received are zero. Returns the reply length.
std::size_t BuildBootpReply(std::span<std::uint8_t, PACKET_BUFFER_SIZE> packet,
                            std::size_t receivedLength, net::Ipv4Address deviceAddress,
                            net::Ipv4Address interfaceAddress);

// Receives one datagram from the server's BOOTP socket and answers it by broadcast to the
// port it came from, for the instrument whose MAC address it carries, or drops it. Sets
// that instrument's bootpAnswered when it answers.
void AnswerBootpRequest(BootServer& server);

// Everything AnswerBootpRequest does after its receive: the datagram is the first length
// bytes of the server's packet, its sender is in peerAddress.
void AnswerBootpDatagram(BootServer& server, std::size_t length);
