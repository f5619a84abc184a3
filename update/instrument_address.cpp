/*
 * Decides whether an IPv4 or MAC address can be handed to one instrument and names the reason when
 * it cannot. The IPv4 checks run from the general (unspecified, broadcast, multicast, loopback,
 * one of the host's own) to those of the serving interface's subnet, and the first that applies is
 * the one returned. The Describe functions turn each problem into the phrase a message puts after
 * the address.
 */
#include "update/instrument_address.h"

#include <algorithm>

namespace {

// The address as a number, first byte highest, for comparisons of ranges.
std::uint32_t Numeric(net::Ipv4Address address) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | net::AddressByte(address, i);
    return value;
}

}  // namespace

DeviceAddressProblem CheckDeviceAddress(net::Ipv4Address device, std::span<const net::InterfaceAddress> hostAddresses,
                                        const net::InterfaceAddress* serving) {
    const std::uint32_t value = Numeric(device);
    if (value == 0) return DeviceAddressProblem::Unspecified;
    if (value == 0xFFFFFFFFu) return DeviceAddressProblem::Broadcast;
    if (value >= 0xE0000000u) return DeviceAddressProblem::NotUnicast;
    if ((value >> 24) == 127) return DeviceAddressProblem::Loopback;
    // Only an exact match with one of the host's addresses counts.
    if (std::any_of(hostAddresses.begin(), hostAddresses.end(),
                    [device](const net::InterfaceAddress& row) { return row.address == device; }))
        return DeviceAddressProblem::AddressOfHost;
    // Without a serving interface, only the general checks apply.
    if (serving == nullptr) return DeviceAddressProblem::None;
    const std::uint32_t mask = Numeric(serving->netmask);
    const std::uint32_t network = Numeric(serving->address) & mask;
    if ((value & mask) != network) return DeviceAddressProblem::OutsideSubnet;
    // A /31 or /32 has no network and broadcast addresses of its own.
    if (mask < 0xFFFFFFFEu) {
        if (value == network) return DeviceAddressProblem::SubnetNetwork;
        if (value == (network | ~mask)) return DeviceAddressProblem::SubnetBroadcast;
    }
    return DeviceAddressProblem::None;
}

// None, and any value the switch does not name, fall through to "usable".
const char* DescribeDeviceAddressProblem(DeviceAddressProblem problem) {
    switch (problem) {
        case DeviceAddressProblem::Unspecified: return "the unspecified address, not an instrument's";
        case DeviceAddressProblem::Broadcast: return "the limited broadcast address, not an instrument's";
        case DeviceAddressProblem::NotUnicast: return "a multicast or reserved address, not an instrument's";
        case DeviceAddressProblem::Loopback: return "a loopback address, not an instrument's";
        case DeviceAddressProblem::AddressOfHost: return "an address of this host, not an instrument's";
        case DeviceAddressProblem::SubnetNetwork: return "the network address of the interface's subnet";
        case DeviceAddressProblem::SubnetBroadcast: return "the broadcast address of the interface's subnet";
        case DeviceAddressProblem::OutsideSubnet:
            return "outside the interface's subnet (the boot loader could not reach the server with it)";
        case DeviceAddressProblem::None: break;
    }
    return "usable";
}

MacAddressProblem CheckInstrumentMac(const net::MacAddress& mac) {
    // All-0xFF also has the group bit set, so broadcast is tested before group to get its own
    // reason.
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) return MacAddressProblem::AllZero;
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return MacAddressProblem::Broadcast;
    // The low bit of the first byte marks a group address.
    if ((mac[0] & 0x01) != 0) return MacAddressProblem::Group;
    return MacAddressProblem::None;
}

const char* DescribeMacAddressProblem(MacAddressProblem problem) {
    switch (problem) {
        case MacAddressProblem::AllZero: return "the all-zero address, not an instrument's";
        case MacAddressProblem::Broadcast: return "the broadcast address, not an instrument's";
        case MacAddressProblem::Group: return "a group (multicast) address, not one instrument's";
        case MacAddressProblem::None: break;
    }
    return "usable";
}
