#pragma once
// Interface queries: the local IPv4 address table and a neighbour's MAC address.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"

namespace net {

struct InterfaceAddress {
    Ipv4Address address = ANY_ADDRESS;  // network byte order
    Ipv4Address netmask = ANY_ADDRESS;  // network byte order
    unsigned interfaceIndex = 0;
    std::string interfaceName;  // "eth0" on Linux; the adapter's name on Windows ("Ethernet 2"), UTF-8
};

// Every IPv4 address of this host, loopback and secondary addresses included, in table
// order: on Linux by interface index, and within one interface in the order the system
// lists them; on Windows as GetIpAddrTable lists them, unsorted. nullopt when the table
// cannot be obtained.
std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses();

// What --interface names: a local address ("10.23.0.1"), or an interface by name (its
// first IPv4 address).
enum class InterfaceLookupError { None, NoTable, NotALocalAddress, NoSuchInterface };
struct InterfaceLookup {
    std::optional<InterfaceAddress> found;
    bool byName = false;  // found by the interface's name, not by one of its addresses
    InterfaceLookupError error = InterfaceLookupError::None;
};
InterfaceLookup FindLocalInterface(std::string_view addressOrName);

// The MAC address of a neighbour on a directly attached network, by ARP. Waits at most
// `limit`, and gives up as soon as *stop (when given) is raised; nullopt when the
// neighbour does not answer or is not on a local network. On Windows (SendARP) the limit
// and the stop apply only before the resolution starts, which ends within Windows' own
// bound of about three seconds.
std::optional<MacAddress> ResolveMacAddress(
    Ipv4Address neighbour, std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
    const std::atomic<bool>* stop = nullptr);

// Starts the socket layer for the process (the counterpart of WSAStartup): true when
// datagram sockets can be used.
bool StartSockets();

}  // namespace net
