#pragma once
// One instrument that a boot server serves: whom it is, how far its update has come, what
// is due for it and when, and where it reports. The boot server's sockets are not here
// (boot_server.h); the transfer's own data socket is.

#include <cstdint>
#include <span>

#include "net/address.h"
#include "net/udp_socket.h"
#include "update/deadline.h"
#include "update/run_report.h"
#include "update/update_log.h"

// Where an instrument's update stands, as a front end shows it.
enum class TargetPhase {
    Waiting,       // not served yet (more instruments than may be served at once)
    Waking,        // wake-up packets go out until the boot loader asks by BOOTP
    Answered,      // the BOOTP reply went out; no read request yet
    Transferring,  // a transfer is under way
    Ended,         // see report.ending (or report.result for a run that could not start)
};

// The TFTP transfer of one instrument: its data socket, block and client.
struct TftpTransfer {
    net::UdpSocket dataSocket;  // !IsOpen() while there is no transfer
    std::uint16_t dataPort = 0;
    std::uint32_t currentBlock = 0;  // the DATA block last sent
    net::Endpoint client;            // the sender of the read request
    // Data sockets opened so far: the loop tells by it that the data socket of its wait
    // has been replaced since.
    std::uint32_t socketsOpened = 0;
    Repetition blockRepetition;

    bool IsOpen() const { return dataSocket.IsOpen(); }
};

struct BootServer;

struct UpdateTarget {
    net::MacAddress macAddress{};
    net::Ipv4Address interfaceAddress = net::ANY_ADDRESS;  // the boot server it is served from
    net::Ipv4Address deviceAddress = net::ANY_ADDRESS;     // given to it in the BOOTP reply
    std::span<const std::uint8_t> image;                   // shared by every target of a run
    BootServer* server = nullptr;                          // while it is served

    TargetPhase phase = TargetPhase::Waiting;
    bool bootpAnswered = false;
    Repetition wakeRepetition;
    TftpTransfer transfer;

    // The limits (unset: no limit). The wake limit runs from the first wake-up packet to
    // the first BOOTP reply; the stall limit from the BOOTP reply, and again from every
    // read request or acknowledgement that brings a new block (a restart from block 1 does
    // not, the blocks after it do).
    Deadline wakeLimit;
    Deadline stallLimit;
    std::uint32_t blockAtLastPass = 0;

    // Whether the next wait writes "Waiting for packet" to this log: the pass that just
    // ended concerned this instrument (or was quiet for all).
    bool logsNextWait = true;

    UpdateRunReport report;
    UpdateLog log;

    bool IsServed() const { return phase != TargetPhase::Waiting && phase != TargetPhase::Ended; }
};
