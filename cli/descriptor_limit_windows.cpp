#include "cli/descriptor_limit.h"

// Windows sets no per-process limit on sockets that a program could raise.
bool MakeRoomForDescriptors(std::size_t) { return true; }
