// Windows backend of the datagram socket (the Linux one is udp_socket_posix.cpp).
//
// Windows Sockets gives the delivery rules of this layer natively: a socket bound to an
// interface address receives that interface's limited and directed broadcasts and sends
// its own broadcasts out of that interface. So a UdpSocket is one SOCKET, descriptors_[0].
//
// Every SOCKET is non-blocking (FIONBIO 1) from its creation, so a receive cannot wait:
// a socket reported readable may have nothing to give after all (wine, like Linux, drops
// a datagram with a bad UDP checksum only at the receive), and a blocking recvfrom would
// then wait for the next good datagram, for ever. A send in blocking mode (SetBlocking)
// waits for room with select() instead, as the layer promises.
//
// Windows reports an ICMP "port unreachable" for an earlier send as a failed recvfrom
// (WSAECONNRESET) on the next receive; Linux reports none on an unconnected socket. Every
// socket turns the report off (SIO_UDP_CONNRESET), so both systems behave alike.

#include "net/udp_socket.h"

#include "net/socket_error.h"

// select() takes as many sockets as one wait may watch (the default set holds 64).
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <chrono>
#include <optional>
#include <utility>

namespace net {
namespace {

enum : std::size_t { MAIN_DESCRIPTOR = 0 };

SOCKET Native(NativeSocket socket) { return static_cast<SOCKET>(socket); }
NativeSocket FromNative(SOCKET socket) {
    return socket == INVALID_SOCKET ? NO_NATIVE_SOCKET : static_cast<NativeSocket>(socket);
}

sockaddr_in ToSockaddr(Ipv4Address address, std::uint16_t port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    socketAddress.sin_port = htons(port);
    return socketAddress;
}

bool SetOption(SOCKET socket, int option, int value) {
    return ::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

// Room for the replies of 256 instruments answering one request at once, as on Linux.
constexpr int RECEIVE_BUFFER_REQUEST = 4 * 1024 * 1024;

// Records WSAGetLastError() of the call that just failed as this thread's last socket error.
void RecordError() {
    switch (::WSAGetLastError()) {
        case WSAEADDRINUSE: SetLastSocketError(SocketError::AddressInUse); break;
        case WSAEACCES: SetLastSocketError(SocketError::PermissionDenied); break;
        case WSAEADDRNOTAVAIL: SetLastSocketError(SocketError::AddressNotAvailable); break;
        default: SetLastSocketError(SocketError::Other); break;
    }
}

bool SetNonBlocking(SOCKET socket) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// No WSAECONNRESET on a receive for an ICMP report of an earlier send.
bool TurnOffConnectionResetReports(SOCKET socket) {
    BOOL report = FALSE;
    DWORD returned = 0;
    return ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                      nullptr) == 0;
}

// Waits until socket has room to send (or has failed, which the retried send reports);
// false when the wait itself fails.
// Waits at most `limit` for room to send; false when there is none by then.
bool WaitWritable(SOCKET socket, std::chrono::milliseconds limit) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
    return ::select(0, nullptr, &writable, &failed, &wait) > 0;
}

}  // namespace

UdpSocket UdpSocket::Create() {
    UdpSocket created;
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) {
        RecordError();
        return created;
    }
    // A socket whose receive could wait is no socket of this layer.
    if (!SetNonBlocking(socket)) {
        RecordError();
        ::closesocket(socket);
        return created;
    }
    // Where the control were refused, a report would fail one receive: every caller
    // drops a failed receive and goes on, so the socket is still usable.
    (void)TurnOffConnectionResetReports(socket);
    (void)SetOption(socket, SO_RCVBUF, RECEIVE_BUFFER_REQUEST);
    created.descriptors_[MAIN_DESCRIPTOR] = FromNative(socket);
    return created;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : descriptors_(std::exchange(other.descriptors_, {NO_NATIVE_SOCKET, NO_NATIVE_SOCKET, NO_NATIVE_SOCKET})),
      blocking_(other.blocking_),
      nextDescriptor_(other.nextDescriptor_),
      readyHint_(std::exchange(other.readyHint_, 0u)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        descriptors_ = std::exchange(other.descriptors_, {NO_NATIVE_SOCKET, NO_NATIVE_SOCKET, NO_NATIVE_SOCKET});
        blocking_ = other.blocking_;
        nextDescriptor_ = other.nextDescriptor_;
        readyHint_ = std::exchange(other.readyHint_, 0u);
    }
    return *this;
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() {
    for (NativeSocket& descriptor : descriptors_) {
        if (descriptor != NO_NATIVE_SOCKET) ::closesocket(Native(descriptor));
        descriptor = NO_NATIVE_SOCKET;
    }
    readyHint_ = 0;
}

bool UdpSocket::SetBroadcast(bool enabled) {
    if (!IsOpen()) return false;
    return SetOption(Native(descriptors_[MAIN_DESCRIPTOR]), SO_BROADCAST, enabled ? 1 : 0);
}

// The SOCKET stays non-blocking: the mode only says whether a send waits for room.
bool UdpSocket::SetBlocking(bool blocking) {
    if (!IsOpen()) return false;
    blocking_ = blocking;
    return true;
}

bool UdpSocket::Bind(Ipv4Address address, std::uint16_t port) { return BindTo(address, port, true); }

bool UdpSocket::BindUnicastOnly(Ipv4Address address, std::uint16_t port) {
    return BindTo(address, port, false);
}

// Windows cannot keep broadcasts away from a bound socket; nothing is broadcast to the
// ports that ask for unicasts only, so both binds are the same.
bool UdpSocket::BindTo(Ipv4Address address, std::uint16_t port, bool /*receiveBroadcasts*/) {
    if (!IsOpen()) return false;
    const sockaddr_in local = ToSockaddr(address, port);
    if (::bind(Native(descriptors_[MAIN_DESCRIPTOR]), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
        return true;
    RecordError();
    return false;
}

Endpoint UdpSocket::LocalEndpoint() const {
    sockaddr_in local{};
    int length = sizeof local;
    if (!IsOpen() || ::getsockname(Native(descriptors_[MAIN_DESCRIPTOR]), reinterpret_cast<sockaddr*>(&local),
                                   &length) != 0)
        return {};
    return Endpoint{local.sin_addr.s_addr, ntohs(local.sin_port)};
}

int UdpSocket::SendTo(std::span<const std::uint8_t> datagram, Endpoint destination) {
    if (!IsOpen()) return -1;
    const SOCKET socket = Native(descriptors_[MAIN_DESCRIPTOR]);
    const sockaddr_in remote = ToSockaddr(destination.address, destination.port);
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;  // read the clock only once it must wait
    for (;;) {
        const int sent = ::sendto(socket, reinterpret_cast<const char*>(datagram.data()),
                                  static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&remote),
                                  sizeof remote);
        if (sent != SOCKET_ERROR) return sent;
        if (!blocking_ || ::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt) giveUpAt = now + SEND_WAIT_LIMIT;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*giveUpAt - now);
        if (left.count() <= 0 || !WaitWritable(socket, left)) return -1;
    }
}

int UdpSocket::ReceiveFrom(std::span<std::uint8_t> buffer, Endpoint& source) {
    if (!IsOpen()) return RECEIVE_FAILED;
    sockaddr_in remote{};
    int length = sizeof remote;
    const int received = ::recvfrom(Native(descriptors_[MAIN_DESCRIPTOR]), reinterpret_cast<char*>(buffer.data()),
                                    static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&remote), &length);
    if (received == SOCKET_ERROR) {
        // A datagram longer than the buffer fails with WSAEMSGSIZE, its rest discarded.
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? RECEIVE_NOTHING_QUEUED : RECEIVE_FAILED;
    }
    source = Endpoint{remote.sin_addr.s_addr, ntohs(remote.sin_port)};
    return received;
}

WaitResult WaitReadable(std::span<const UdpSocket* const> sockets, std::span<bool> readable,
                        std::chrono::milliseconds timeout) {
    if (sockets.empty() || sockets.size() > MAX_WAIT_SOCKETS || readable.size() < sockets.size())
        return WaitResult::Failed;
    static_assert(FD_SETSIZE >= MAX_WAIT_SOCKETS);
    fd_set set;
    FD_ZERO(&set);
    bool any = false;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        readable[i] = false;
        if (sockets[i] == nullptr || !sockets[i]->IsOpen()) continue;
        FD_SET(Native(sockets[i]->descriptors_[MAIN_DESCRIPTOR]), &set);
        any = true;
    }
    if (!any) return WaitResult::Failed;
    timeval limit{};
    timeval* limitPointer = nullptr;
    if (timeout.count() >= 0) {
        limit.tv_sec = static_cast<long>(timeout.count() / 1000);
        limit.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
        limitPointer = &limit;
    }
    const int ready = ::select(0, &set, nullptr, nullptr, limitPointer);
    if (ready == SOCKET_ERROR) return ::WSAGetLastError() == WSAEINTR ? WaitResult::Interrupted : WaitResult::Failed;
    if (ready == 0) return WaitResult::TimedOut;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i] == nullptr || !sockets[i]->IsOpen()) continue;
        if (FD_ISSET(Native(sockets[i]->descriptors_[MAIN_DESCRIPTOR]), &set)) readable[i] = true;
    }
    return WaitResult::Ready;
}

}  // namespace net
