/*
 * Raises the soft RLIMIT_NOFILE limit with getrlimit and setrlimit, never past the hard limit.
 */
#include "cli/descriptor_limit.h"

#include <sys/resource.h>

bool MakeRoomForDescriptors(std::size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return true;
    // Example: soft 1024, hard 4096, needed 2000 sets 2000; with hard 1500 it sets 1500 and
    // returns false.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > needed ? needed : limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= needed;
}
