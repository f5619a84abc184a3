#pragma once
// Whether an address can be given to one instrument's boot loader: the IPv4 address its
// BOOTP reply hands out, and the MAC address its wake-up packet and BOOTP request carry.

#include <span>

#include "net/address.h"
#include "net/interfaces.h"

enum class DeviceAddressProblem {
    None,
    Unspecified,      // 0.0.0.0
    Broadcast,        // 255.255.255.255
    NotUnicast,       // multicast and reserved: 224.0.0.0 and up
    Loopback,         // 127.0.0.0/8
    AddressOfHost,    // one of this host's own addresses
    SubnetNetwork,    // the network address of the serving interface's subnet
    SubnetBroadcast,  // the broadcast address of that subnet
    OutsideSubnet,    // not in that subnet
};

// The problem with handing `device` to a boot loader; with `serving` (the interface the
// instrument is served from), also whether it belongs to that interface's subnet.
DeviceAddressProblem CheckDeviceAddress(net::Ipv4Address device, std::span<const net::InterfaceAddress> hostAddresses,
                                        const net::InterfaceAddress* serving);
// "a broadcast address", ... for a message that names the address before it.
const char* DescribeDeviceAddressProblem(DeviceAddressProblem problem);

enum class MacAddressProblem { None, AllZero, Broadcast, Group };
MacAddressProblem CheckInstrumentMac(const net::MacAddress& mac);
const char* DescribeMacAddressProblem(MacAddressProblem problem);
