#pragma once
// What one instrument's update came to: how its run ended and what it served.

#include <chrono>
#include <cstdint>

#include "net/socket_error.h"
#include "update/sha256.h"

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
    int result = 0;  // RunFirmwareUpdate's result: 0 served, 1..4 could not start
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
