#pragma once
// The settings of an update run that the window leaves at their defaults and that tests and
// the command line open up.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "net/address.h"
#include "net/udp_socket.h"
#include "update/open_udp_socket.h"
#include "update/run_report.h"

struct UpdateRunOptions {
    // Longest wait of one pass of the loop; the product waits 500 ms. The wake-up packet
    // is repeated every interval, an unacknowledged block every two.
    std::chrono::milliseconds waitInterval{500};
    // Opens the BOOTP, TFTP and wake-up sockets (tests make one fail); a transfer's data
    // socket is opened by the boot server itself (open_udp_socket.h).
    SocketOpener openSocket = OpenUdpSocket;
    // Limits for callers that must not wait for ever (0: no limit, as in the window). An
    // instrument's update ends through its normal ending when no BOOTP request has been
    // answered this long after its first wake-up packet...
    std::chrono::milliseconds wakeTimeout{0};
    // ...or when its transfer has not advanced this long: counted from the BOOTP reply,
    // and again from each read request or acknowledgement that moves it to a new block.
    std::chrono::milliseconds stallTimeout{0};
    // Fill UpdateRunReport::imageDigest (costs one pass over the image, once per run).
    bool digestImage = false;
    // How many instruments are served at once (0: all of them); the others wait their turn.
    std::size_t servedAtOnce = 0;
};
