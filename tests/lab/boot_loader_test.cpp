// The simulated Ethernet boot loader against a BOOTP and TFTP server written in the test.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/lab/boot_server.h"
#include "tests/lab/lab_support.h"
#include "tests/lab/raw_udp.h"
#include "tests/support/file_contents.h"

namespace labtest {
namespace {

using namespace std::chrono_literals;

// Copies bytes from offset until the first zero byte or until length bytes have been read,
// whichever comes first, so a BOOTP sname field holding "tiva" followed by zeros gives "tiva", and
// a field with no zero gives all of its bytes. The caller must make sure offset plus length is
// within the vector; the test asserts a size of 300 before reading bytes 44 to 108.
std::string CString(const Bytes& bytes, std::size_t offset, std::size_t length) {
    std::string text;
    for (std::size_t i = offset; i < offset + length && bytes[i] != 0; ++i) {
        text.push_back(static_cast<char>(bytes[i]));
    }
    return text;
}

// The next datagram that is not one more copy of `stale`: a loader repeats its last ACK each
// time the test is slower than the loader's time-out, which a loaded machine can be.
std::optional<Bytes> NextAckOtherThan(RawUdp& socket, const Bytes& stale,
                                      std::chrono::milliseconds limit = 5000ms) {
    // The deadline is fixed once, so a stream of stale copies cannot stretch the wait beyond
    // limit; each Receive only gets the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < 1000; ++i) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        auto datagram = socket.Receive(left);
        // A time-out returns the empty optional from here, and any datagram other than a stale
        // copy is returned at once, even if it is not an ACK.
        if (!datagram || *datagram != stale) return datagram;
    }
    // Reached only when the deadline has passed between receives or after 1000 stale copies in a
    // row.
    return std::nullopt;
}


struct ServerNameCase {
    const char* config;
    const char* expectedName;
};

// Each case starts a new lab, so the reports and retry counts of one case do not reach the next
// one.
TEST(BootLoader, WakesOnlyForItsMacAndBroadcastsBootpRequestsUntilItGivesUp) {
    testnet::TestNetwork network({OneLink()});
    for (const ServerNameCase& testCase :
         {ServerNameCase{"bootloader=stellaris", "stellaris"}, ServerNameCase{"bootloader=tiva", "tiva"},
          ServerNameCase{"sname=Custom%20Name", "Custom Name"}}) {
        SCOPED_TRACE(testCase.config);
        // The second instrument has no boot-loader key, so its MAC is used below as a wake-up that
        // must be ignored. The settings timeout-ms=100 and max-retries=2 mean one request and two
        // repetitions, then the loader gives up.
        auto lab = network.StartLab(std::string("instrument address=10.23.0.10 mac=") + MAC_TEXT +
                                    " timeout-ms=100 max-retries=2 " + testCase.config +
                                    "\ninstrument address=10.23.0.11 mac=02-11-22-33-44-66\n");
        ASSERT_TRUE(lab->WaitReady());
        BootServer server;
        ASSERT_TRUE(server.bootp.IsBound() && server.tftp.IsBound());

        // No wake-up: another MAC, the MAC of an instrument without a boot loader, and a
        // packet whose four copies of the address differ.
        server.Wake({0x02, 0x99, 0x99, 0x99, 0x99, 0x99});
        server.Wake({0x02, 0x11, 0x22, 0x33, 0x44, 0x66});
        Bytes broken = MagicPacket(MAC);
        // Flips the low bit of the last byte, so only the fourth copy of the MAC differs from the
        // others.
        broken.back() ^= 0x01;
        server.waker.Send(broken, "255.255.255.255", 9);
        // None of the three packets may start a BOOTP exchange; 500 ms is the window in which a
        // request would have to appear.
        EXPECT_FALSE(server.NextBootpRequest(nullptr, 500ms).has_value());

        server.Wake(MAC);
        std::vector<Bytes> requests;
        Source source;
        for (int i = 0; i < 4; ++i) {
            // The first three requests get a generous wait; the fourth wait is short, because it
            // only has to show that no extra repetition comes.
            auto request = server.NextBootpRequest(&source, i < 3 ? 3000ms : 500ms);
            if (!request) break;
            EXPECT_EQ(source.address, INSTRUMENT_A);
            EXPECT_EQ(source.port, 68);
            requests.push_back(*request);
        }
        ASSERT_EQ(requests.size(), 3u);  // the first and max-retries repetitions
        for (const Bytes& request : requests) {
            // A request is 300 bytes, the fixed BOOTP size, with the fields read below at their
            // standard offsets.
            ASSERT_EQ(request.size(), 300u);
            EXPECT_EQ(request[0], 1);  // BOOTREQUEST
            EXPECT_EQ(request[1], 1);  // Ethernet
            EXPECT_EQ(request[2], 6);  // hlen
            // The client hardware address starts at byte 28; the remaining 10 of its 16 bytes must
            // be zero, as the next check shows.
            EXPECT_TRUE(std::equal(MAC.begin(), MAC.end(), request.begin() + 28));
            EXPECT_TRUE(std::all_of(request.begin() + 34, request.begin() + 44, [](auto b) { return b == 0; }));
            // The 64-byte server-name field at byte 44 carries the name set by bootloader= or the
            // percent-decoded sname=.
            EXPECT_EQ(CString(request, 44, 64), testCase.expectedName);
            EXPECT_TRUE(std::equal(request.begin() + 4, request.begin() + 8, requests[0].begin() + 4))
                << "a repetition keeps its transaction id";
        }
        // The give-up is reported as tftp-failed with reason no-bootp-reply. The earlier rejected
        // wake-ups must also be in the report: the foreign MAC as magic-unmatched and the altered
        // packet as magic-invalid.
        const std::string report = WaitForReport(*lab, "tftp-failed");
        EXPECT_NE(report.find(std::string("tftp-failed mac=") + MAC_TEXT + " reason=no-bootp-reply"),
                  std::string::npos);
        EXPECT_NE(report.find("magic-unmatched mac=02-99-99-99-99-99"), std::string::npos);
        EXPECT_NE(report.find("magic-invalid"), std::string::npos);
    }
}

// Serves image lock-step from a data socket of its own; false when an ACK does not come.
bool ServeImage(const Bytes& image, const Source& client) {
    // A new socket on an ephemeral port acts as the TFTP transfer id, so every block and ACK of
    // this transfer goes through a port that differs from 69.
    RawUdp data(HOST, 0);
    for (std::size_t block = 1;; ++block) {
        // Block 1 starts at offset 0. For a 1300-byte image, blocks 1 and 2 carry 512 bytes each
        // and block 3 carries 276.
        const std::size_t offset = (block - 1) * 512;
        // For a 1024-byte image, block 3 gets length 0: an empty DATA packet is what ends a
        // transfer whose size is a multiple of 512. A 0-byte image is sent as a single empty block
        // 1.
        const std::size_t length = std::min<std::size_t>(512, image.size() - offset);
        // The 16-bit cast makes block 65536 go out as 0 and block 65537 as 1, which the wrap test
        // depends on.
        const Bytes packet = DataPacket(static_cast<std::uint16_t>(block), image, offset, length);
        bool acknowledged = false;
        // The block is sent up to three times. After each send, up to four replies are read, so a
        // few stale or wrong datagrams do not count as a failed attempt.
        for (int attempt = 0; attempt < 3 && !acknowledged; ++attempt) {
            data.Send(packet, client.address, client.port);
            for (int i = 0; i < 4 && !acknowledged; ++i) {
                const auto reply = data.Receive(1000ms);
                // A one-second silence ends the listening and leads to the next send of the same
                // block.
                if (!reply) break;
                acknowledged = *reply == Ack(static_cast<std::uint16_t>(block));
            }
        }
        if (!acknowledged) return false;
        // A short block, including an empty one, is the last one; a full block always needs
        // another block after it.
        if (length < 512) return true;
    }
}

TEST(BootLoader, ReadsTheImageByTftpAndReportsItsSizeAndDigest) {
    testnet::TestNetwork network({OneLink()});
    for (std::size_t size : {1300u, 1024u, 0u}) {
        SCOPED_TRACE(size);
        auto lab = network.StartLab(std::string("instrument address=10.23.0.10 bootloader=stellaris mac=") +
                                    MAC_TEXT + "\n");
        ASSERT_TRUE(lab->WaitReady());
        BootServer server;
        Bytes image(size);
        // Multiplying by a prime and shifting gives bytes that vary along the image, so a block
        // stored at the wrong offset changes the file.
        for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 7919) >> 3);

        Source client;
        const auto readRequest = StartTransfer(server, client);
        ASSERT_TRUE(readRequest.has_value());
        // The TFTP read request: opcode 1, the file name written by Answer, a zero byte, the mode
        // octet and a final zero byte.
        const Bytes expectedRequest = {0, 1, 'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e', '.', 'b',
                                       'i', 'n', 0,  'o', 'c', 't', 'e', 't', 0};
        EXPECT_EQ(*readRequest, expectedRequest);
        EXPECT_EQ(client.address, INSTRUMENT_A);
        ASSERT_TRUE(ServeImage(image, client));

        const std::string report = WaitForReport(*lab, "tftp-done");
        // The loader stores what it received in its work directory, under a name built from its
        // MAC.
        const std::string received = lab->WorkDirectory() + "/received-" + MAC_TEXT + ".bin";
        std::ifstream file(received, std::ios::binary);
        const Bytes stored{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_EQ(stored, image);
        const std::string digest = testnet::Sha256Of(received);
        // The digest is 64 characters of hex, the length of a SHA-256 digest, and must match the
        // one in the report.
        ASSERT_EQ(digest.size(), 64u);
        EXPECT_NE(report.find(std::string("tftp-done mac=") + MAC_TEXT + " size=" +
                              std::to_string(size) + " sha256=" + digest),
                  std::string::npos)
            << report;
        // The report echoes the fields Answer wrote into the BOOTP reply, together with the
        // address and port the reply came from.
        EXPECT_NE(report.find("bootp-reply mac=02-11-22-33-44-55 yiaddr=10.23.0.10 siaddr=10.23.0.1 "
                              "file=firmware.bin from=10.23.0.1:67"),
                  std::string::npos);
    }
}

TEST(BootLoader, TftpClientKeepsToTheTransferIdRetransmitsAndReacknowledges) {
    testnet::TestNetwork network({OneLink()});
    auto lab = network.StartLab(std::string("instrument address=10.23.0.10 bootloader=tiva mac=") +
                                MAC_TEXT + " timeout-ms=300 drop=rrq:1\n");
    ASSERT_TRUE(lab->WaitReady());
    BootServer server;
    Bytes image(1034);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);

    // The first read request is dropped: the loader sends it again after its time-out.
    Source client;
    ASSERT_TRUE(StartTransfer(server, client).has_value());
    EXPECT_NE(lab->Report().find("action=drop packet=rrq:1"), std::string::npos);

    // Two sockets on different ephemeral ports: data becomes the transfer's partner with its first
    // block, and stranger is a second port that the transfer must refuse.
    RawUdp data(HOST, 0);
    RawUdp stranger(HOST, 0);
    data.Send(DataPacket(1, image, 0, 512), client.address, client.port);
    EXPECT_EQ(data.Receive(2000ms), Ack(1));
    // A repeated block is acknowledged again.
    data.Send(DataPacket(1, image, 0, 512), client.address, client.port);
    EXPECT_EQ(data.Receive(2000ms), Ack(1));
    // DATA from another port than the one the transfer began with: ERROR 5 to that port only.
    stranger.Send(DataPacket(2, image, 512, 512), client.address, client.port);
    const auto error = stranger.Receive(2000ms);
    ASSERT_TRUE(error.has_value());
    ASSERT_GE(error->size(), 5u);
    // Bytes 0-1 hold opcode 5, ERROR, and bytes 2-3 hold error code 5; the message after them ends
    // with a zero byte.
    EXPECT_EQ((Bytes{(*error)[0], (*error)[1], (*error)[2], (*error)[3]}), (Bytes{0, 5, 0, 5}));
    EXPECT_EQ(error->back(), 0);
    // Silence: after its time-out the loader repeats its last packet, ACK 1.
    EXPECT_EQ(data.Receive(2000ms), Ack(1));
    EXPECT_NE(WaitForReport(*lab, "tftp-resend mac=02-11-22-33-44-55 packet=ack").find("packet=ack"),
              std::string::npos);
    data.Send(DataPacket(2, image, 512, 512), client.address, client.port);
    // Further copies of ACK 1 may already be waiting on the socket, so they are skipped until the
    // new ACK arrives.
    EXPECT_EQ(NextAckOtherThan(data, Ack(1)), Ack(2));
    // A 10-byte block 3 is short, so it ends the transfer at 1034 bytes.
    data.Send(DataPacket(3, image, 1024, 10), client.address, client.port);
    EXPECT_EQ(NextAckOtherThan(data, Ack(2)), Ack(3));

    const std::string report = WaitForReport(*lab, "tftp-done");
    EXPECT_NE(report.find("tftp-done mac=02-11-22-33-44-55 size=1034 "), std::string::npos) << report;
    EXPECT_EQ(CountOccurrences(report, "tftp-data "), 3u) << "the stranger's block is not stored";
}

struct AckFaultCase {
    const char* config;
    // Lists, in order, every ACK heard after block 2 is sent; an empty list means that nothing may
    // arrive.
    std::vector<Bytes> acksAfterBlock2;  // what the server hears after sending block 2
};

// The loader's time-out in these cases. What is heard after block 2 is checked by a short
// silence after the last expected ACK; the loader's next repetition comes one time-out after
// that ACK, so the time-out is what keeps a slow test from hearing it inside the silence.
constexpr auto ACK_FAULT_TIMEOUT = 1000ms;
constexpr auto ACK_FAULT_SILENCE = 150ms;

TEST(BootLoader, FaultsShapeTheAcknowledgements) {
    testnet::TestNetwork network({OneLink()});
    const std::vector<AckFaultCase> cases = {
        {"duplicate=ack:2", {Ack(2), Ack(2)}},
        {"drop=ack:2", {Ack(2)}},             // ACK 2 lost; the time-out repeats it
        {"reorder=1", {Ack(1), Ack(2)}},      // held until the time-out, stale ACK first
        {"silent-after=1", {}},               // block 2 is never acknowledged
        {"duplicate-percent=100", {Ack(1), Ack(2), Ack(2)}},  // ACK 1's copy waits first
        {"ack-delay-ms=100", {Ack(2)}},       // late, but once
    };
    // 2048 bytes is four full blocks, but only two are ever sent, so no case reaches the end of
    // the transfer.
    Bytes image(2048, 0x5A);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.config);
        auto lab = network.StartLab(std::string("instrument address=10.23.0.10 bootloader=tiva mac=") +
                                    MAC_TEXT + " timeout-ms=" + std::to_string(ACK_FAULT_TIMEOUT.count()) +
                                    " max-retries=1 " + testCase.config + "\n");
        ASSERT_TRUE(lab->WaitReady());
        BootServer server;
        Source client;
        ASSERT_TRUE(StartTransfer(server, client).has_value());
        RawUdp data(HOST, 0);
        data.Send(DataPacket(1, image, 0, 512), client.address, client.port);
        ASSERT_EQ(data.Receive(2000ms), Ack(1));
        data.Send(DataPacket(2, image, 512, 512), client.address, client.port);
        std::vector<Bytes> heard;
        for (int i = 0; i < 4; ++i) {
            // Each expected ACK gets up to 5 s, since some of them only come after the one-second
            // time-out. One extra receive with the short silence then proves that nothing follows.
            // For drop=ack:2, the first wait gets the repeated ACK 2 and the second wait times
            // out.
            auto ack = data.Receive(i < static_cast<int>(testCase.acksAfterBlock2.size()) ? 5000ms
                                                                                           : ACK_FAULT_SILENCE);
            if (!ack) break;
            heard.push_back(*ack);
        }
        // The comparison checks the count as well as the order, so a missing, extra or reordered
        // ACK fails.
        EXPECT_EQ(heard, testCase.acksAfterBlock2);
    }
}

}  // namespace
}  // namespace labtest

namespace labtest {
namespace {

TEST(BootLoader, BlockNumbersWrapAfter65535) {
    testnet::TestNetwork network({OneLink()});
    auto lab = network.StartLab(std::string("instrument address=10.23.0.10 bootloader=tiva mac=") +
                                MAC_TEXT + "\n");
    ASSERT_TRUE(lab->WaitReady());
    BootServer server;
    // 65536 full blocks, then block 65537 (1 on the wire) with the last three bytes.
    Bytes image(65536u * 512u + 3u);
    // Adding the block index to the byte index makes every block different, so a block stored in
    // the place of one 65536 blocks away would change the file.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 512 + i);
    Source client;
    ASSERT_TRUE(StartTransfer(server, client).has_value());
    ASSERT_TRUE(ServeImage(image, client));
    const std::string report = WaitForReport(*lab, "tftp-done");
    // The block after 65535 is numbered 0 on the wire and must be stored as 512 bytes, not ignored
    // as a stale block.
    EXPECT_NE(report.find("block=0 bytes=512"), std::string::npos);
    const std::string received = lab->WorkDirectory() + "/received-" + MAC_TEXT + ".bin";
    EXPECT_NE(report.find("tftp-done mac=02-11-22-33-44-55 size=33554435 sha256=" + testnet::Sha256Of(received)),
              std::string::npos);
    std::ifstream file(received, std::ios::binary);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), std::istreambuf_iterator<char>(file),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

}  // namespace
}  // namespace labtest

namespace labtest {
namespace {

TEST(BootLoader, TwoBootLoadersOnOneWireEachTakeTheirOwnReplyAndImage) {
    testnet::TestNetwork network({OneLink()});
    const Bytes otherMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
    auto lab = network.StartLab(
        "instrument address=10.23.0.10 bootloader=stellaris mac=02-11-22-33-44-55\n"
        "instrument address=10.23.0.11 bootloader=tiva mac=02-11-22-33-44-66\n");
    ASSERT_TRUE(lab->WaitReady());
    BootServer server;
    server.Wake(MAC);
    server.Wake(otherMac);
    std::vector<Bytes> requests;
    for (int i = 0; i < 2; ++i) {
        // The two loaders' requests may arrive in either order; both are kept and then answered in
        // that order.
        auto request = server.NextBootpRequest();
        ASSERT_TRUE(request.has_value());
        requests.push_back(*request);
    }
    // Both replies are broadcasts that both loaders hear; each takes only its own.
    for (const Bytes& request : requests) server.Answer(request);
    std::vector<Source> clients(2);
    // The read requests also come in any order; the source address tells the two loaders apart.
    for (Source& client : clients) ASSERT_TRUE(server.tftp.Receive(3000ms, &client).has_value());
    ASSERT_NE(clients[0].address, clients[1].address);

    // One single-block image each, served side by side, of different sizes.
    RawUdp first(HOST, 0);
    RawUdp second(HOST, 0);
    const Bytes image(300, 0x11);
    // Both blocks are shorter than 512 bytes, so each one ends its transfer on its own. The sizes
    // of 100 and 200 show which image each loader stored.
    first.Send(DataPacket(1, image, 0, 100), clients[0].address, clients[0].port);
    second.Send(DataPacket(1, image, 0, 200), clients[1].address, clients[1].port);
    EXPECT_EQ(first.Receive(2000ms), Ack(1));
    EXPECT_EQ(second.Receive(2000ms), Ack(1));

    const std::string report = WaitForReport(*lab, "tftp-done mac=02-11-22-33-44-66");
    // Maps the sizes back to MACs through the address of whichever client spoke first. For
    // example, if clients[0] is INSTRUMENT_A, the loader with MAC ...-55 must report size=100.
    const bool firstIsA = clients[0].address == INSTRUMENT_A;
    EXPECT_NE(report.find(std::string("tftp-done mac=02-11-22-33-44-55 size=") + (firstIsA ? "100" : "200")),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(std::string("tftp-done mac=02-11-22-33-44-66 size=") + (firstIsA ? "200" : "100")),
              std::string::npos)
        << report;
    // Each loader reports exactly one BOOTP reply, although it heard two broadcasts.
    EXPECT_EQ(CountOccurrences(report, "bootp-reply "), 2u);
}

}  // namespace
}  // namespace labtest
