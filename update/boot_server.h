#pragma once
// The boot server of one local interface address: its BOOTP, TFTP and wake-up sockets, the
// one datagram buffer its handlers receive into and build in, and the instruments it
// serves. BOOTP requests reach their instrument by MAC address, read requests by the
// address that sent them, datagrams on a data socket the transfer that owns it.

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

#include "net/address.h"
#include "net/udp_socket.h"
#include "update/data_port.h"
#include "update/open_udp_socket.h"
#include "update/update_log.h"
#include "update/update_target.h"

constexpr std::size_t PACKET_BUFFER_SIZE = 700;

// The data ports of the transfers under way, over every boot server of a run: no two
// transfers ever share a port.
class DataPortsInUse {
public:
    bool Contains(std::uint16_t port) const { return IsDataPort(port) && used_.test(port - DATA_PORT_BASE); }
    void Take(std::uint16_t port) {
        if (IsDataPort(port)) used_.set(port - DATA_PORT_BASE);
    }
    void Release(std::uint16_t port) {
        if (IsDataPort(port)) used_.reset(port - DATA_PORT_BASE);
    }

private:
    static bool IsDataPort(std::uint16_t port) {
        return port >= DATA_PORT_BASE && port < DATA_PORT_BASE + DATA_PORT_COUNT;
    }
    std::bitset<DATA_PORT_COUNT> used_;
};

// Seams for tests that drive remote bytes through the handlers without a network: where a
// datagram goes instead of out of `socket`, and where a data socket comes from instead of
// a bind to address:port. Null in the product.
using DatagramSender = int (*)(void* context, const net::UdpSocket& socket,
                               std::span<const std::uint8_t> datagram, net::Endpoint destination);
using DataSocketOpener = net::UdpSocket (*)(void* context, net::Ipv4Address address, std::uint16_t port);

struct BootServer {
    net::Ipv4Address interfaceAddress = net::ANY_ADDRESS;
    net::UdpSocket bootpSocket;
    net::UdpSocket tftpSocket;
    net::UdpSocket magicSocket;

    // The instruments being served from this address (not those waiting or ended).
    std::vector<UpdateTarget*> targets;

    std::array<std::uint8_t, PACKET_BUFFER_SIZE> packet{};
    net::Endpoint peerAddress;  // sender of the datagram received last, on any socket

    DataPortsInUse* portsInUse = nullptr;  // shared by the run's servers; may be null

    DatagramSender sendDatagram = nullptr;
    DataSocketOpener openDataSocket = nullptr;
    void* networkContext = nullptr;
};

// How the opening of a boot server's sockets went: every instrument served from it writes
// the same lines and, when one failed, ends with the same result.
struct ServerOpening {
    int result = UPDATE_DONE;       // or UPDATE_*_SOCKET_FAILED (2..4)
    std::size_t socketsOpened = 0;  // of BOOTP, TFTP, wake-up, in that order
    net::SocketError socketError = net::SocketError::None;
};

// Opens the server's BOOTP, TFTP and wake-up sockets on its interfaceAddress, in that
// order; at the first that fails, closes those opened and says which.
ServerOpening OpenServerSockets(BootServer& server, SocketOpener open);
void CloseServerSockets(BootServer& server);
// The lines of the opening as it went, from "... Creating sockete for BOOTP server" to
// "Cannot allocate socket" after the one that failed.
void LogServerOpening(UpdateLog& log, const ServerOpening& opening);

// Sends datagram from socket to destination; the number of bytes taken, or -1.
int SendFromServer(BootServer& server, net::UdpSocket& socket, std::span<const std::uint8_t> datagram,
                   net::Endpoint destination);
// A data socket on the server's address and port, broadcast not allowed; !IsOpen() on failure.
net::UdpSocket OpenServerDataSocket(BootServer& server, std::uint16_t port);

// The instrument served here with that MAC address, or null.
UpdateTarget* FindTargetByMac(BootServer& server, const net::MacAddress& mac);
// The instrument that a datagram from `sender` belongs to: the one given that address.
// With a single instrument on the server, every sender is its own, as one instrument's
// boot server has always served whoever asked; null otherwise.
UpdateTarget* FindTargetBySender(BootServer& server, net::Ipv4Address sender);

// Writes a line to the log of `target`, or of every instrument of the server when the
// datagram could not be told to be any one's; either way they take part in the next wait's
// "Waiting for packet" line.
void LogToConcerned(BootServer& server, UpdateTarget* target, const wchar_t* line);
