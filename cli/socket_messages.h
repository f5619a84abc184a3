#pragma once
// Why a socket could not be opened, in words that name the remedy.

#include <string>

#include "net/address.h"
#include "net/interfaces.h"
#include "net/socket_error.h"

std::string SocketErrorCause(net::SocketError error, net::Ipv4Address address);
std::string NotAnAddressOfThisHost(net::Ipv4Address address);
// Why --interface TEXT names nothing usable.
std::string InterfaceLookupText(const std::string& text, net::InterfaceLookupError error);
// Why a search could open no port-23 socket.
std::string CannotSearchText(net::SocketError error);
