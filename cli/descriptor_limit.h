#pragma once
// Room for the sockets of many instruments served at once.

#include <cstddef>

// Raises the process's soft limit on open descriptors towards its hard limit when fewer
// than `needed` may be open; false when even the hard limit is too low.
bool MakeRoomForDescriptors(std::size_t needed);
