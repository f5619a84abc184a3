#pragma once
// The TFTP read server: serves the image as "firmware.bin" in 512-byte blocks, each
// instrument's transfer from a data socket of its own.

#include <cstddef>
#include <cstdint>
#include <span>

#include "update/boot_server.h"

// Quiet waits after which an unacknowledged block goes out again: with the loop's longest
// wait, the block's repetition interval.
constexpr std::uint32_t IDLE_TIMEOUTS_BEFORE_RESEND = 2;
// Ports tried for one data socket before the read request is given up (the client asks
// again after its own time-out).
constexpr int DATA_SOCKET_ATTEMPTS = 100;

// Pure packet functions.
bool IsReadRequest(std::span<const std::uint8_t> datagram);
bool IsAckOf(std::span<const std::uint8_t> datagram, std::uint32_t block);
// Writes the 27-byte "illegal TFTP operation" error into packet; returns its length.
std::size_t BuildErrorReply(std::span<std::uint8_t, PACKET_BUFFER_SIZE> packet);
// The share of an image of imageSize bytes acknowledged with block, rounded down.
unsigned ProgressPercent(std::uint32_t block, std::uint32_t imageSize);
// Whether block is the last block of an image of imageSize bytes.
bool IsLastBlock(std::uint32_t block, std::uint32_t imageSize);
// Writes DATA block `block` (>= 1) of image into packet; returns the datagram length, the
// data length plus 4.
std::size_t BuildDataPacket(std::span<std::uint8_t, PACKET_BUFFER_SIZE> packet,
                            std::span<const std::uint8_t> image, std::uint32_t block);

// The server's TFTP socket is readable: a read request (re)starts the transfer of the
// instrument that sent it and sends block 1; anything else gets the error reply.
void StartTftpTransfer(BootServer& server);
// Everything StartTftpTransfer does after its receive: the datagram is the first length
// bytes of the server's packet, its sender is in peerAddress.
void StartTftpTransferWithDatagram(BootServer& server, std::size_t length);

// The target's data socket is readable: its client's ACK of the current block brings the
// next block. Returns true when the last block has been acknowledged (100 has gone to
// the sink).
bool ContinueTftpTransfer(BootServer& server, UpdateTarget& target);
// Everything ContinueTftpTransfer does after its receive, likewise.
bool ContinueTftpTransferWithDatagram(BootServer& server, UpdateTarget& target, std::size_t length);

// Sends the target's current block again (its repetition has fallen due); no line.
void ResendCurrentBlock(BootServer& server, UpdateTarget& target);
// Ends the target's transfer, if any: its data socket closed and its port given back.
void CloseTransfer(BootServer& server, UpdateTarget& target);
