// Windows backend of the datagram socket (the Linux one is udp_socket_posix.cpp).
//
// Windows Sockets gives the delivery rules of this layer natively: a socket bound to an
// interface address receives that interface's limited and directed broadcasts and sends
// its own broadcasts out of that interface. So a UdpSocket is one SOCKET, descriptors_[0].
// Sockets stay in blocking mode (FIONBIO 0); a receive still never waits: it takes a
// datagram only when the last wait, or a wait of no time, has found one queued.

#include "net/udp_socket.h"

#include "net/socket_error.h"

// select() takes as many sockets as one wait may watch (the default set holds 64).
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

namespace net {
namespace {

enum : std::size_t { MAIN_DESCRIPTOR = 0 };
constexpr unsigned MAIN_READY = 1u << MAIN_DESCRIPTOR;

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

// Whether a datagram (or an error report) is queued on socket now: a wait of no time.
bool ReadableNow(SOCKET socket) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval none{0, 0};
    return ::select(0, &set, nullptr, nullptr, &none) > 0;
}

}  // namespace

UdpSocket UdpSocket::Create() {
    UdpSocket created;
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) RecordError();
    if (socket != INVALID_SOCKET) (void)SetOption(socket, SO_RCVBUF, RECEIVE_BUFFER_REQUEST);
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

bool UdpSocket::SetBlocking(bool blocking) {
    if (!IsOpen()) return false;
    u_long nonBlocking = blocking ? 0 : 1;
    if (::ioctlsocket(Native(descriptors_[MAIN_DESCRIPTOR]), FIONBIO, &nonBlocking) != 0) return false;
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
    const sockaddr_in remote = ToSockaddr(destination.address, destination.port);
    const int sent = ::sendto(Native(descriptors_[MAIN_DESCRIPTOR]), reinterpret_cast<const char*>(datagram.data()),
                              static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&remote),
                              sizeof remote);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int UdpSocket::ReceiveFrom(std::span<std::uint8_t> buffer, Endpoint& source) {
    if (!IsOpen()) return RECEIVE_FAILED;
    const SOCKET socket = Native(descriptors_[MAIN_DESCRIPTOR]);
    // A blocking socket's recvfrom would wait when nothing is queued: receive only what a
    // wait has found (the last WaitReadable, or a wait of no time now).
    const bool reported = (std::exchange(readyHint_, 0u) & MAIN_READY) != 0;
    if (!reported && !ReadableNow(socket)) return RECEIVE_NOTHING_QUEUED;
    sockaddr_in remote{};
    int length = sizeof remote;
    const int received = ::recvfrom(socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                                    0, reinterpret_cast<sockaddr*>(&remote), &length);
    // SOCKET_ERROR covers a datagram longer than the buffer (WSAEMSGSIZE: its rest is
    // discarded) and an ICMP report of an earlier send (WSAECONNRESET).
    if (received == SOCKET_ERROR) return RECEIVE_FAILED;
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
        sockets[i]->readyHint_ = 0;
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
        if (FD_ISSET(Native(sockets[i]->descriptors_[MAIN_DESCRIPTOR]), &set)) {
            readable[i] = true;
            sockets[i]->readyHint_ = MAIN_READY;
        }
    }
    return WaitResult::Ready;
}

}  // namespace net
