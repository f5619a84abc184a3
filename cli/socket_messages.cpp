/*
 * Turns socket and interface-lookup failures into the one reason the command prints. Each function
 * picks its sentence with a switch on the error, and permission failures add the platform's
 * PRIVILEGED_PORT_REMEDY text.
 */
#include "cli/socket_messages.h"

#include "cli/platform.h"

std::string NotAnAddressOfThisHost(net::Ipv4Address address) {
    return net::FormatAddress(address) + " is not an address of this host";
}

std::string SocketErrorCause(net::SocketError error, net::Ipv4Address address) {
    switch (error) {
        case net::SocketError::AddressInUse:
            return "the port is held by another program (a DHCP, BOOTP or TFTP server?); stop it for the update";
        case net::SocketError::PermissionDenied:
            return std::string("permission denied: ") + PRIVILEGED_PORT_REMEDY;
        case net::SocketError::AddressNotAvailable: return NotAnAddressOfThisHost(address);
        // Every other SocketError gets a general refusal that names no remedy.
        default: return "the system refused it";
    }
}

std::string CannotSearchText(net::SocketError error) {
    switch (error) {
        case net::SocketError::PermissionDenied:
            // All three texts share one prefix and differ only in the cause added after it.
            return std::string("no local IPv4 address could bind UDP port 23: permission denied; ") +
                   PRIVILEGED_PORT_REMEDY;
        case net::SocketError::AddressInUse:
            return "no local IPv4 address could bind UDP port 23: another program holds the port";
        default: return "no local IPv4 address could bind UDP port 23";
    }
}

std::string InterfaceLookupText(const std::string& text, net::InterfaceLookupError error) {
    switch (error) {
        case net::InterfaceLookupError::NoTable: return "the table of local IPv4 addresses is not available";
        case net::InterfaceLookupError::NotALocalAddress: return NotAnAddressOfThisHost(*net::ParseAddress(text));
        case net::InterfaceLookupError::NoSuchInterface:
        case net::InterfaceLookupError::None: break;
    }
    // NoSuchInterface and None both leave the switch and end here, so even None yields a sentence
    // that names the text.
    return "no interface named '" + text + "' with an IPv4 address on this host";
}
