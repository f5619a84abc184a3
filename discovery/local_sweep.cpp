/*
 * Runs one sweep end to end. It opens a socket per permitted local address, broadcasts the
 * request, collects replies into records and closes the sockets, reporting the count and why no
 * socket opened.
 */
#include "discovery/local_sweep.h"

#include <array>

SweepOutcome SweepLocalNetwork(std::span<DeviceRecord, MAX_DEVICES> records, const SweepControl& control,
                               const DiscoveryTimeouts& timeouts) {
    std::array<InterfaceSocket, MAX_INTERFACE_SOCKETS> sockets;
    SweepOutcome outcome;
    // The stored socket error is cleared first, so openError reflects only failures of this sweep.
    net::SetLastSocketError(net::SocketError::None);
    if (control.from) {
        auto table = net::ListInterfaceAddresses();
        // Rows the filter rejects are removed before opening; an unobtainable table gives -1.
        if (table) std::erase_if(*table, [&](const net::InterfaceAddress& row) { return !control.from(row); });
        outcome.socketsOpened = table ? OpenInterfaceSockets(sockets, *table) : -1;
    } else {
        outcome.socketsOpened = OpenInterfaceSockets(sockets);
    }
    if (outcome.socketsOpened <= 0) outcome.openError = net::LastSocketError();
    // The request and the collection take the count as it came, also 0 or -1.
    SendDiscoveryRequest(sockets, outcome.socketsOpened);
    outcome.count = CollectDiscoveryReplies(sockets, outcome.socketsOpened, records, timeouts, control);
    // With 0 or -1 sockets this loop does nothing.
    for (int i = 0; i < outcome.socketsOpened; ++i) sockets[static_cast<std::size_t>(i)].handle.Close();
    return outcome;
}
