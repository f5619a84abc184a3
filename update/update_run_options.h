#pragma once
// RunFirmwareUpdate with its fixed settings opened up, and with a report of how the run
// ended. The product runs with the defaults; tests shorten the wait or make a socket fail.

#include <array>
#include <chrono>
#include <cstdint>

#include "net/address.h"
#include "net/socket_error.h"
#include "net/udp_socket.h"
#include "update/sha256.h"
#include "update/open_udp_socket.h"
#include "update/update_run.h"

using SocketOpener = net::UdpSocket (*)(int broadcast, bool bindLocal,
                                        net::Ipv4Address localAddress, std::uint16_t localPort);

struct UpdateRunOptions {
    // Longest wait of one pass of the loop; the product waits 500 ms.
    std::chrono::milliseconds waitInterval{500};
    // Opens the BOOTP, TFTP and wake-up sockets (data sockets always use OpenUdpSocket).
    SocketOpener openSocket = OpenUdpSocket;
    // Limits for callers that must not wait for ever (0: no limit, as in the window). The
    // run ends through its normal ending when no BOOTP request has been answered this long
    // after the first wake-up packet...
    std::chrono::milliseconds wakeTimeout{0};
    // ...or when the transfer has not advanced this long: counted from the BOOTP reply,
    // and again from each read request or acknowledgement that moves it to a new block.
    std::chrono::milliseconds stallTimeout{0};
    // Fill UpdateRunReport::imageDigest (costs one pass over the image).
    bool digestImage = false;
};

struct UpdateRunReport {
    bool transferCompleted = false;  // the last block was acknowledged
    bool waitFailed = false;         // the loop ended because a wait failed
    bool wakeTimedOut = false;       // ended by wakeTimeout
    bool stalled = false;            // ended by stallTimeout
    bool bootpAnswered = false;      // the boot loader's BOOTP request was answered
    std::uint32_t imageSize = 0;
    std::uint32_t blockCount = 0;      // blocks of the whole image
    std::uint32_t blocksAcknowledged = 0;
    Sha256Digest imageDigest{};        // with digestImage
    std::chrono::milliseconds wakeTimeout{0}, stallTimeout{0};  // the limits of the run
    // Why the server socket of an UPDATE_*_SOCKET_FAILED result could not be opened.
    net::SocketError socketError = net::SocketError::None;
};

// The result is that of RunFirmwareUpdate; report, when given, tells a completed transfer
// from a stopped run (both return UPDATE_DONE).
int RunFirmwareUpdateWithOptions(const UpdateRunOptions& options,
                                 const std::array<std::uint8_t, 6>& macAddress,
                                 net::Ipv4Address interfaceAddress, net::Ipv4Address deviceAddress,
                                 const wchar_t* filePath, LogSink logSink,
                                 ProgressSink progressSink, void* context,
                                 UpdateRunReport* report = nullptr);
