#include "update/tftp_transfer.h"

#include <algorithm>
#include <cstring>

#include "update/data_port.h"
#include "update/log_lines.h"
#include "update/log_writing.h"
#include "update/tftp_packet.h"

namespace {

std::uint16_t ReadNumber(std::span<const std::uint8_t> datagram, std::size_t offset) {
    return static_cast<std::uint16_t>((datagram[offset] << 8) | datagram[offset + 1]);
}

void WriteNumber(std::span<std::uint8_t> packet, std::size_t offset, std::uint16_t value) {
    packet[offset] = static_cast<std::uint8_t>(value >> 8);
    packet[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// On the wire a block number is the low 16 bits of the block's count.
std::uint16_t WireBlockNumber(std::uint32_t block) { return static_cast<std::uint16_t>(block & 0xFFFF); }

// Offsets and sizes in 64 bits: an image near 4 GiB has block counts whose byte offsets
// overflow 32 bits.
std::uint64_t BlockEnd(std::uint32_t block) { return std::uint64_t{block} * TFTP_BLOCK_SIZE; }

UpdateClock::time_point Now() { return UpdateClock::now(); }

// Sends the DATA block in the first length bytes of the server's packet to the client of
// the target's transfer, and schedules its repetition.
void SendBlock(BootServer& server, UpdateTarget& target, std::size_t length) {
    TftpTransfer& transfer = target.transfer;
    SendFromServer(server, transfer.dataSocket, std::span(server.packet).first(length), transfer.client);
    transfer.blockRepetition.Sent(Now());
}

// Builds block currentBlock as a new block of the transfer, with its two lines, and sends it.
void SendNewBlock(BootServer& server, UpdateTarget& target) {
    const auto number = static_cast<std::int32_t>(target.transfer.currentBlock);
    LogFormattedLine(target.log, LINE_BUILDING_BLOCK, number);
    const std::size_t length = BuildDataPacket(server.packet, target.image, target.transfer.currentBlock);
    LogFormattedLine(target.log, LINE_SENDING_BLOCK, number);
    SendBlock(server, target, length);
}

// Opens a data socket on the next ports of the generator that no other transfer holds;
// false when none would open.
bool OpenDataSocket(BootServer& server, TftpTransfer& transfer) {
    for (int attempt = 0; attempt < DATA_SOCKET_ATTEMPTS; ++attempt) {
        const std::uint16_t port = NextDataPort();
        if (server.portsInUse != nullptr && server.portsInUse->Contains(port)) continue;
        net::UdpSocket socket = OpenServerDataSocket(server, port);
        if (!socket.IsOpen()) continue;
        transfer.dataSocket = std::move(socket);
        transfer.dataPort = port;
        ++transfer.socketsOpened;
        if (server.portsInUse != nullptr) server.portsInUse->Take(port);
        return true;
    }
    return false;
}

}  // namespace

bool IsReadRequest(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= TFTP_MIN_REQUEST_LENGTH &&
           ReadNumber(datagram, TFTP_OPCODE_OFFSET) == TFTP_OPCODE_RRQ;
}

bool IsAckOf(std::span<const std::uint8_t> datagram, std::uint32_t block) {
    return datagram.size() >= TFTP_MIN_ACK_LENGTH &&
           ReadNumber(datagram, TFTP_OPCODE_OFFSET) == TFTP_OPCODE_ACK &&
           ReadNumber(datagram, TFTP_BLOCK_OFFSET) == WireBlockNumber(block);
}

std::size_t BuildErrorReply(std::span<std::uint8_t, PACKET_BUFFER_SIZE> packet) {
    WriteNumber(packet, TFTP_OPCODE_OFFSET, TFTP_OPCODE_ERROR);
    WriteNumber(packet, TFTP_ERROR_CODE_OFFSET, TFTP_ERROR_ILLEGAL_OPERATION);
    std::memcpy(packet.data() + TFTP_ERROR_MESSAGE_OFFSET, TFTP_ERROR_MESSAGE, sizeof(TFTP_ERROR_MESSAGE));
    return TFTP_ERROR_REPLY_LENGTH;
}

unsigned ProgressPercent(std::uint32_t block, std::uint32_t imageSize) {
    if (imageSize == 0 || BlockEnd(block) >= imageSize) return 100;
    return static_cast<unsigned>(BlockEnd(block) * 100 / imageSize);
}

bool IsLastBlock(std::uint32_t block, std::uint32_t imageSize) { return imageSize < BlockEnd(block); }

std::size_t BuildDataPacket(std::span<std::uint8_t, PACKET_BUFFER_SIZE> packet,
                            std::span<const std::uint8_t> image, std::uint32_t block) {
    static_assert(TFTP_MAX_DATA_PACKET_LENGTH <= PACKET_BUFFER_SIZE);
    WriteNumber(packet, TFTP_OPCODE_OFFSET, TFTP_OPCODE_DATA);
    WriteNumber(packet, TFTP_BLOCK_OFFSET, WireBlockNumber(block));
    // Block n starts at (n - 1) * 512 and holds up to 512 bytes; a block at or past the
    // end of the image holds none (the closing block of a length that is a multiple of 512).
    const std::uint64_t start = BlockEnd(block - 1);
    const std::uint64_t available = start < image.size() ? image.size() - start : 0;
    const auto dataLength = static_cast<std::size_t>(std::min<std::uint64_t>(available, TFTP_BLOCK_SIZE));
    if (dataLength > 0) std::memcpy(packet.data() + TFTP_DATA_OFFSET, image.data() + start, dataLength);
    return TFTP_DATA_OFFSET + dataLength;
}

void StartTftpTransfer(BootServer& server) {
    const int received = server.tftpSocket.ReceiveFrom(server.packet, server.peerAddress);
    if (received < 0) {
        LogToConcerned(server, nullptr, LINE_READING_TFTP);
        return;
    }
    StartTftpTransferWithDatagram(server, static_cast<std::size_t>(received));
}

void StartTftpTransferWithDatagram(BootServer& server, std::size_t length) {
    if (length > server.packet.size()) return;  // no receive gives more
    UpdateTarget* target = FindTargetBySender(server, server.peerAddress.address);
    LogToConcerned(server, target, LINE_READING_TFTP);
    LogToConcerned(server, target, LINE_VERIFYING_RRQ);
    if (!IsReadRequest(std::span(server.packet).first(length))) {
        LogToConcerned(server, target, LINE_GENERATE_ERROR);
        LogToConcerned(server, target, LINE_PACKET_NOT_RECEIVED);
        const std::size_t replyLength = BuildErrorReply(server.packet);
        SendFromServer(server, server.tftpSocket, std::span(server.packet).first(replyLength), server.peerAddress);
        return;
    }
    if (target == nullptr) return;  // a read request from an address given to none of them
    TftpTransfer& transfer = target->transfer;
    // The request of the transfer under way once more, from the same client port while
    // block 1 is still out: the client repeated it after its own time-out, or the network
    // doubled it. The client keeps to the port of the first block it took (the transfer
    // identifier of RFC 1350), so a restart on a new port would leave both ends waiting for
    // ever; block 1 goes again from the port the client already has instead.
    if (transfer.IsOpen() && transfer.currentBlock == 1 && server.peerAddress == transfer.client) {
        SendNewBlock(server, *target);
        return;
    }
    if (transfer.IsOpen()) {
        LogLine(target->log, LINE_RESTARTING_TFTP);
        CloseTransfer(server, *target);
    }
    LogLine(target->log, LINE_CREATE_DATA_SOCKET);
    if (!OpenDataSocket(server, transfer)) {
        LogLine(target->log, LINE_CANNOT_ALLOCATE_SOCKET);
        return;
    }
    transfer.client = server.peerAddress;
    transfer.currentBlock = 1;
    SendNewBlock(server, *target);
}

bool ContinueTftpTransfer(BootServer& server, UpdateTarget& target) {
    target.logsNextWait = true;
    LogLine(target.log, LINE_READING_DATA);
    const int received = target.transfer.dataSocket.ReceiveFrom(server.packet, server.peerAddress);
    if (received < 0) return false;
    return ContinueTftpTransferWithDatagram(server, target, static_cast<std::size_t>(received));
}

bool ContinueTftpTransferWithDatagram(BootServer& server, UpdateTarget& target, std::size_t length) {
    if (length > server.packet.size()) return false;  // no receive gives more
    TftpTransfer& transfer = target.transfer;
    target.logsNextWait = true;
    LogLine(target.log, LINE_VERIFY_ACK);
    // Only the client of the transfer may move it on (the transfer identifier of RFC 1350).
    if (!(server.peerAddress == transfer.client)) return false;
    if (!IsAckOf(std::span(server.packet).first(length), transfer.currentBlock)) return false;
    const auto imageSize = static_cast<std::uint32_t>(target.image.size());
    if (IsLastBlock(transfer.currentBlock, imageSize)) {
        ReportProgress(target.log, 100);
        return true;
    }
    ReportProgress(target.log, ProgressPercent(transfer.currentBlock, imageSize));
    ++transfer.currentBlock;
    SendNewBlock(server, target);
    return false;
}

void ResendCurrentBlock(BootServer& server, UpdateTarget& target) {
    SendBlock(server, target, BuildDataPacket(server.packet, target.image, target.transfer.currentBlock));
}

void CloseTransfer(BootServer& server, UpdateTarget& target) {
    TftpTransfer& transfer = target.transfer;
    if (!transfer.IsOpen()) return;
    transfer.dataSocket.Close();
    transfer.blockRepetition.Stop();
    if (server.portsInUse != nullptr) server.portsInUse->Release(transfer.dataPort);
}
