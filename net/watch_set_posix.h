#pragma once
// The kernel sockets a thread waits on, kept registered in an epoll set from one wait to
// the next (Linux backend only; used by udp_socket_posix.cpp).
//
// poll() registers every descriptor with the kernel and removes it again on every call. A
// boot server waits on the same sockets for a whole transfer (its BOOTP and TFTP sockets,
// three kernel sockets each, and the data socket), once per block, so a set that is
// changed only when the sockets change makes each of those waits one epoll_wait.
//
// A descriptor number is reused by the next socket opened after a close, so the set must
// never take a new socket for the one it registered: every kernel socket of a UdpSocket is
// closed through CloseWatchedDescriptor, which takes it out of this thread's set first and
// makes every other thread's set start anew (the other thread may have waited on it).

#include <cstddef>
#include <span>
#include <vector>

namespace net::posix {

// Makes this thread's set exactly `descriptors` (each at most once) and waits up to
// timeoutMilliseconds (-1: no limit). On return ready holds the positions in descriptors
// of those readable or in error; the result is the number the kernel reported, 0 on
// time-out, or -1 with errno set (EINTR for a signal).
int WaitOnDescriptors(std::span<const int> descriptors, int timeoutMilliseconds, std::vector<std::size_t>& ready);

// Closes a kernel socket that a wait may have watched.
void CloseWatchedDescriptor(int descriptor);

}  // namespace net::posix
