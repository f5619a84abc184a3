#pragma once
// What one instrument's update came to: how its run ended and what it served.

#include <chrono>
#include <cstdint>

#include "net/socket_error.h"
#include "update/sha256.h"

// Results of RunFirmwareUpdate.
enum UpdateResult : int {
    UPDATE_DONE = 0,            // the loop ran and ended (transfer complete or stop raised)
    UPDATE_FILE_FAILED = 1,     // the file cannot be opened, allocated or read whole
    UPDATE_BOOTP_SOCKET_FAILED = 2,
    UPDATE_TFTP_SOCKET_FAILED = 3,
    UPDATE_MAGIC_SOCKET_FAILED = 4,
};

// How the serving of an instrument ended (a run that never served has result 1..4).
enum class RunEnding {
    NotEnded,      // still being served, or never served
    Completed,     // the last block was acknowledged
    Stopped,       // the stop was raised
    WaitFailed,    // waiting for datagrams failed
    WakeTimedOut,  // no BOOTP request within the wake limit
    Stalled,       // the transfer did not advance within the stall limit
};

struct UpdateRunReport {
    int result = UPDATE_DONE;  // 1..4: the update could not start
    RunEnding ending = RunEnding::NotEnded;
    bool bootpAnswered = false;  // the boot loader's BOOTP request was answered
    std::uint32_t imageSize = 0;
    std::uint32_t blockCount = 0;  // blocks of the whole image
    std::uint32_t blocksAcknowledged = 0;
    Sha256Digest imageDigest{};  // of the bytes served (when the run was asked for it)
    std::chrono::milliseconds wakeTimeout{0}, stallTimeout{0};  // the limits of the run
    // When serving began and ended (the duration of this instrument's update).
    std::chrono::steady_clock::time_point startedAt{}, endedAt{};
    // Why the server socket of an UPDATE_*_SOCKET_FAILED result could not be opened.
    net::SocketError socketError = net::SocketError::None;

    bool Completed() const { return ending == RunEnding::Completed; }
};
