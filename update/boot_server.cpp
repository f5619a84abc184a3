/*
 * Opens, closes and logs a BootServer's three sockets, sends its datagrams and opens its data
 * sockets through the test seams when they are set, and finds which UpdateTarget a datagram
 * belongs to. SERVER_SOCKET_STEPS drives both the opening and its log, so the logged lines follow
 * the order in which the sockets were tried.
 */
#include "update/boot_server.h"

#include <algorithm>

#include "update/bootp_packet.h"
#include "update/log_lines.h"
#include "update/log_writing.h"
#include "update/tftp_packet.h"

namespace {

// socket is a pointer to a member, so one table serves any BootServer.
struct ServerSocketStep {
    net::UdpSocket BootServer::*socket;
    const wchar_t* line;
    int broadcast;
    std::uint16_t port;
    int failureResult;
};
// In the order they are opened. The wake-up socket is bound to the interface address
// (port chosen by the system) so the wake-up packet leaves through the instrument's
// interface, not by the default route.
constexpr ServerSocketStep SERVER_SOCKET_STEPS[] = {
    {&BootServer::bootpSocket, LINE_CREATING_BOOTP_SOCKET, 1, BOOTP_SERVER_PORT, UPDATE_BOOTP_SOCKET_FAILED},
    {&BootServer::tftpSocket, LINE_CREATING_TFTP_SOCKET, 0, TFTP_SERVER_PORT, UPDATE_TFTP_SOCKET_FAILED},
    {&BootServer::magicSocket, LINE_CREATING_MAGIC_SOCKET, 1, 0, UPDATE_MAGIC_SOCKET_FAILED},
};

}  // namespace

ServerOpening OpenServerSockets(BootServer& server, SocketOpener open) {
    ServerOpening opening;
    // The error is reset first so that a failure reports the error of its own step, not one left
    // over from earlier.
    net::SetLastSocketError(net::SocketError::None);
    for (const ServerSocketStep& step : SERVER_SOCKET_STEPS) {
        net::UdpSocket& socket = server.*step.socket;
        socket = open(step.broadcast, true, server.interfaceAddress, step.port);
        if (!socket.IsOpen()) {
            opening.result = step.failureResult;
            opening.socketError = net::LastSocketError();
            // CloseServerSockets closes all three sockets, so the sockets opened before the
            // failing one do not stay open.
            CloseServerSockets(server);
            break;
        }
        // The count reaches 3 only when every socket opened; on a failure it is the index of the
        // failing step.
        ++opening.socketsOpened;
    }
    return opening;
}

void CloseServerSockets(BootServer& server) {
    server.tftpSocket.Close();
    server.bootpSocket.Close();
    server.magicSocket.Close();
}

void LogServerOpening(UpdateLog& log, const ServerOpening& opening) {
    // Example: a failing TFTP socket gives socketsOpened 1, so the log reads BOOTP line, TFTP
    // line, "Cannot allocate socket". With all three open, step never equals 3 inside the loop and
    // no failure line is written.
    for (std::size_t step = 0; step < std::size(SERVER_SOCKET_STEPS); ++step) {
        LogLine(log, SERVER_SOCKET_STEPS[step].line);
        if (step == opening.socketsOpened) {
            LogLine(log, LINE_CANNOT_ALLOCATE_SOCKET);
            return;
        }
    }
}

int SendFromServer(BootServer& server, net::UdpSocket& socket, std::span<const std::uint8_t> datagram,
                   net::Endpoint destination) {
    // When the seam is set, nothing goes out of the socket itself.
    if (server.sendDatagram != nullptr)
        return server.sendDatagram(server.networkContext, socket, datagram, destination);
    return socket.SendTo(datagram, destination);
}

net::UdpSocket OpenServerDataSocket(BootServer& server, std::uint16_t port) {
    if (server.openDataSocket != nullptr)
        return server.openDataSocket(server.networkContext, server.interfaceAddress, port);
    return OpenDataUdpSocket(server.interfaceAddress, port);
}

UpdateTarget* FindTargetByMac(BootServer& server, const net::MacAddress& mac) {
    const auto found = std::find_if(server.targets.begin(), server.targets.end(),
                                    [&](const UpdateTarget* target) { return target->macAddress == mac; });
    return found != server.targets.end() ? *found : nullptr;
}

UpdateTarget* FindTargetBySender(BootServer& server, net::Ipv4Address sender) {
    const auto found =
        std::find_if(server.targets.begin(), server.targets.end(),
                     [&](const UpdateTarget* target) { return target->deviceAddress == sender; });
    if (found != server.targets.end()) return *found;
    // An unknown sender is still accepted when it is the only target.
    return server.targets.size() == 1 ? server.targets.front() : nullptr;
}

// With no target, every target of the server gets the line and is marked for the next wait's line.
void LogToConcerned(BootServer& server, UpdateTarget* target, const wchar_t* line) {
    if (target != nullptr) {
        target->logsNextWait = true;
        LogLine(target->log, line);
        return;
    }
    for (UpdateTarget* each : server.targets) {
        each->logsNextWait = true;
        LogLine(each->log, line);
    }
}
