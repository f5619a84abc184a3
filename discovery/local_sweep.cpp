#include "discovery/local_sweep.h"

#include <array>

SweepOutcome SweepLocalNetwork(std::span<DeviceRecord, MAX_DEVICES> records, const SweepControl& control) {
    std::array<InterfaceSocket, MAX_INTERFACE_SOCKETS> sockets;
    SweepOutcome outcome;
    outcome.socketsOpened = OpenInterfaceSockets(sockets);
    // The request and the collection take the count as it came, also 0 or -1.
    SendDiscoveryRequest(sockets, outcome.socketsOpened);
    outcome.count = CollectDiscoveryReplies(sockets, outcome.socketsOpened, records, DiscoveryTimeouts{}, control);
    for (int i = 0; i < outcome.socketsOpened; ++i) sockets[static_cast<std::size_t>(i)].handle.Close();
    return outcome;
}
