/*
 * Keeps each thread's last socket error, which is only read and overwritten, never cleared.
 */
#include "net/socket_error.h"

namespace net {

namespace {
// Starts as None in each thread; one thread's failures never show in another.
thread_local SocketError t_lastError = SocketError::None;
}

SocketError LastSocketError() { return t_lastError; }

void SetLastSocketError(SocketError error) { t_lastError = error; }

}  // namespace net
