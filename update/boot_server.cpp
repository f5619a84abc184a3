#include "update/boot_server.h"

#include <algorithm>

#include "update/log_writing.h"
#include "update/open_udp_socket.h"

int SendFromServer(BootServer& server, net::UdpSocket& socket, std::span<const std::uint8_t> datagram,
                   net::Endpoint destination) {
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
    return server.targets.size() == 1 ? server.targets.front() : nullptr;
}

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
