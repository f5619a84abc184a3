#pragma once
// Why the last failed socket call of this thread failed, in the kinds a user can act on
// (the counterpart of WSAGetLastError). Set by the socket layer when a call fails.

namespace net {

enum class SocketError {
    None,
    AddressInUse,         // another socket holds the address and port
    PermissionDenied,     // a privileged port without the right to bind it
    AddressNotAvailable,  // the address is not one of this host's
    Other,
};

SocketError LastSocketError();
void SetLastSocketError(SocketError error);

}  // namespace net
