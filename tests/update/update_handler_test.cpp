// The BOOTP and TFTP handlers of a boot server driven over real sockets on loopback, inside
// a private network namespace: the test plays the boot loader and calls the handler whose
// socket has become readable, as the loop does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "tests/support/test_network.h"
#include "tests/update/update_test_support.h"
#include "update/boot_server.h"
#include "update/bootp_responder.h"
#include "update/data_port.h"
#include "update/open_udp_socket.h"
#include "update/tftp_transfer.h"

using namespace updatetest;
using std::chrono::milliseconds;

namespace {

// How long a test waits to be sure that nothing was sent.
constexpr milliseconds SILENCE{200};

// Each test plays the boot loader by hand, in the same order every time: send a datagram, wait
// until the server socket is readable, call the handler, then read what came back. The fixture
// holds one BootServer on loopback serving one UpdateTarget whose log lines and progress go to
// recorder.
class HandlerTest : public testing::Test {
protected:
    void SetUp() override {
        // The server binds ports 67 and 69 and tests add addresses to lo, so all of this happens
        // inside the private namespace.
        testnet::EnterPrivateNetwork();
        ASSERT_TRUE(OpenSession());
    }

    // One boot server on loopback serving one instrument.
    bool OpenSession() {
        // Tests call this again to start each case afresh. It replaces the recorder, server and
        // target, so no transfer, lines or bootpAnswered carry over.
        recorder = Recorder{};
        server = std::make_unique<BootServer>();
        target = std::make_unique<UpdateTarget>();
        server->interfaceAddress = LOOPBACK;
        server->bootpSocket = OpenUdpSocket(1, true, LOOPBACK, 67);
        server->tftpSocket = OpenUdpSocket(0, true, LOOPBACK, 69);
        // The links run both ways. The handlers reach the target through server->targets, and the
        // target points back at its server.
        server->targets = {target.get()};
        target->macAddress = TEST_MAC;
        target->interfaceAddress = LOOPBACK;
        target->deviceAddress = net::MakeAddress(10, 23, 0, 10);
        target->server = server.get();
        // The context is the address of the recorder member. That address does not change when the
        // recorder is reassigned, so the sinks keep working after a new session.
        target->log.logSink = Recorder::Log;
        target->log.progressSink = Recorder::Progress;
        target->log.context = &recorder;
        return server->bootpSocket.IsOpen() && server->tftpSocket.IsOpen();
    }

    void SetImage(std::size_t size) {
        // The span points into the member image, which must outlive it. Call this after
        // OpenSession, because a new target starts without an image.
        image = PatternImage(size);
        target->image = std::span<const std::uint8_t>(image.get(), size);
    }

    // Sends from `from` to the server socket `to` and waits until the server sees it.
    static void Deliver(net::UdpSocket& from, const std::vector<std::uint8_t>& datagram,
                        const net::UdpSocket& to) {
        // A fatal assertion here ends only this helper, not the test. The readiness wait ensures
        // that the handler called next finds the datagram queued.
        ASSERT_EQ(from.SendTo(datagram, to.LocalEndpoint()), static_cast<int>(datagram.size()));
        ASSERT_TRUE(WaitReadable(to));
    }

    // Starts a transfer for client and returns block 1 as received.
    Datagram StartTransfer(net::UdpSocket& client) {
        // TftpRequest(1) is a read request (opcode 1). The port-69 handler answers it with block 1
        // from a newly opened data socket.
        Deliver(client, TftpRequest(1), server->tftpSocket);
        StartTftpTransfer(*server);
        auto block = Receive(client);
        EXPECT_TRUE(block.has_value());
        // On failure the EXPECT records it, and an empty Datagram lets the caller continue.
        return block.value_or(Datagram{});
    }

    // The client acknowledges `block`; returns ContinueTftpTransfer's result.
    bool Acknowledge(net::UdpSocket& client, std::uint16_t block) {
        // ACKs go to the transfer's data socket, never to port 69. ContinueTftpTransfer returns
        // true only when the last block is acknowledged.
        Deliver(client, Ack(block), target->transfer.dataSocket);
        return ContinueTftpTransfer(*server, *target);
    }

    std::vector<std::uint8_t> ExpectedBlock(std::uint32_t number) {
        // The expected bytes come from the same BuildDataPacket the server uses: the 4-byte header
        // plus at most 512 bytes of image.
        std::array<std::uint8_t, PACKET_BUFFER_SIZE> packet{};
        const std::size_t length = BuildDataPacket(packet, target->image, number);
        return {packet.begin(), packet.begin() + length};
    }

    std::unique_ptr<BootServer> server;
    std::unique_ptr<UpdateTarget> target;
    std::unique_ptr<std::uint8_t[]> image;
    Recorder recorder;
};

// This returns the last count lines, or all of them when fewer exist. The min keeps the start
// iterator inside the vector.
std::vector<std::wstring> Tail(const std::vector<std::wstring>& lines, std::size_t count) {
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

}  // namespace

// ---- BOOTP ----

TEST_F(HandlerTest, BootpRequestIsAnsweredByBroadcastToTheRequestsPort) {
    // A second address on the interface: a listener there sees only broadcasts.
    ASSERT_EQ(testnet::TestNetwork::RunOnHost("ip addr add 127.0.0.3/8 dev lo"), 0);
    for (const std::uint16_t clientPort : {std::uint16_t{68}, std::uint16_t{3000}}) {
        SCOPED_TRACE(clientPort);
        ASSERT_TRUE(OpenSession());
        net::UdpSocket client = BoundSocket(LOOPBACK, clientPort);
        net::UdpSocket otherListener = BoundSocket(net::MakeAddress(127, 0, 0, 3), clientPort);
        ASSERT_TRUE(client.IsOpen() && otherListener.IsOpen());
        const auto request = MakeBootpRequest(TEST_MAC, "stellaris");

        // A second identical request is answered again, so bootpAnswered does not suppress later
        // replies.
        for (int round = 0; round < 2; ++round) {  // every valid request gets its reply
            Deliver(client, request, server->bootpSocket);
            AnswerBootpRequest(*server);
            EXPECT_TRUE(target->bootpAnswered);
            EXPECT_EQ(server->peerAddress, client.LocalEndpoint());
            const auto reply = Receive(client);
            const auto broadcastCopy = Receive(otherListener);
            ASSERT_TRUE(reply && broadcastCopy);
            EXPECT_EQ(reply->source, (net::Endpoint{LOOPBACK, 67}));
            ASSERT_EQ(reply->bytes.size(), 300u);
            EXPECT_EQ(reply->bytes, broadcastCopy->bytes);
            EXPECT_EQ(reply->bytes[0], 2);
            EXPECT_EQ(std::vector<std::uint8_t>(reply->bytes.begin() + 16, reply->bytes.begin() + 24),
                      Bytes({10, 23, 0, 10, 127, 0, 0, 1}));
            EXPECT_EQ(std::memcmp(reply->bytes.data() + 108, "firmware.bin", 13), 0);
        }
        // Each answered request writes four lines, so the two rounds give eight.
        EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{
                                      L"... Reading BOOTP packet\r\n", L"... Verifying BOOTP packet\r\n",
                                      L"... Generating BOOTP response\r\n", L"... Sending BOOTP response\r\n",
                                      L"... Reading BOOTP packet\r\n", L"... Verifying BOOTP packet\r\n",
                                      L"... Generating BOOTP response\r\n", L"... Sending BOOTP response\r\n"}));
    }
    testnet::TestNetwork::RunOnHost("ip addr del 127.0.0.3/8 dev lo");
}

TEST_F(HandlerTest, BootpRequestsOfOthersAreDroppedAfterVerifying) {
    net::UdpSocket client = BoundSocket(LOOPBACK, 68);
    auto otherMac = TEST_MAC;
    otherMac[5] = 0x56;
    const auto valid = MakeBootpRequest(TEST_MAC, "tiva");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
    };
    // Each case breaks one condition of a valid request: the MAC's last byte, the server name
    // ("tivax"), a request cut to 100 bytes, or a single byte. The valid name here is "tiva",
    // while the other tests use "stellaris".
    const Case cases[] = {
        {"other MAC", MakeBootpRequest(otherMac, "tiva")},
        {"other server name", MakeBootpRequest(TEST_MAC, "tivax")},
        {"short request", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 100)},
        {"one byte", Bytes({1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.lines.clear();
        Deliver(client, c.request, server->bootpSocket);
        AnswerBootpRequest(*server);
        EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{L"... Reading BOOTP packet\r\n",
                                                             L"... Verifying BOOTP packet\r\n"}));
        EXPECT_FALSE(target->bootpAnswered);
        // Dropping is checked on three counts: only the read and verify lines appear,
        // bootpAnswered stays false, and nothing arrives within SILENCE.
        EXPECT_FALSE(Receive(client, SILENCE));
    }
}

// ---- TFTP ----

TEST_F(HandlerTest, ImagesAreServedBlockByBlockWithProgress) {
    struct Case {
        std::size_t imageSize;
        std::vector<std::size_t> blockLengths;  // datagram lengths, block 1 onward
        std::vector<unsigned> progress;
    };
    // The blocks carry up to 512 bytes each. A 1000-byte image gives 512 and 488 bytes (datagrams
    // of 516 and 492), with progress 51 (512/1000, truncated) and then 100. An image of 0, 512 or
    // 1024 bytes ends with an empty 4-byte block, because the last block must be shorter than 512.
    const Case cases[] = {
        {0, {4}, {100}},
        {1000, {516, 492}, {51, 100}},
        {1024, {516, 516, 4}, {50, 100, 100}},
        {512, {516, 4}, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image of " << c.imageSize << " bytes");
        ASSERT_TRUE(OpenSession());
        SetImage(c.imageSize);
        net::UdpSocket client = BoundSocket(LOOPBACK, 0);
        Datagram block = StartTransfer(client);
        // Every block must come from the data socket's port, never from 69.
        const std::uint16_t dataPort = target->transfer.dataSocket.LocalEndpoint().port;
        for (std::size_t n = 1; n <= c.blockLengths.size(); ++n) {
            ASSERT_EQ(block.source, (net::Endpoint{LOOPBACK, dataPort}));
            ASSERT_EQ(block.bytes.size(), c.blockLengths[n - 1]);
            EXPECT_EQ(block.bytes, ExpectedBlock(static_cast<std::uint32_t>(n)));
            const bool complete = Acknowledge(client, static_cast<std::uint16_t>(n));
            // Only the ACK of the last block completes the transfer. The loop stops there without
            // reading further.
            EXPECT_EQ(complete, n == c.blockLengths.size());
            if (complete) break;
            auto next = Receive(client);
            ASSERT_TRUE(next);
            block = *next;
        }
        EXPECT_EQ(recorder.progress, c.progress);
        EXPECT_FALSE(Receive(client, SILENCE)) << "nothing follows the last block";
    }
}

TEST_F(HandlerTest, WrongAcksShortDatagramsAndStrangersAreIgnored) {
    // A 1024-byte image makes block 3 empty, so the final check can spell out its bytes.
    SetImage(1024);
    net::UdpSocket client = BoundSocket(LOOPBACK, 0);
    net::UdpSocket stranger = BoundSocket(STRANGER, 0);
    ASSERT_TRUE(stranger.IsOpen());
    StartTransfer(client);
    ASSERT_FALSE(Acknowledge(client, 1));
    ASSERT_TRUE(Receive(client));  // block 2
    // The repetition deadline moves each time a block is sent. An unchanged deadline therefore
    // proves that nothing went out.
    const auto repetitionBefore = target->transfer.blockRepetition.due.When();
    const auto progressBefore = recorder.progress;

    struct Case {
        const char* what;
        net::UdpSocket* from;
        std::vector<std::uint8_t> datagram;
    };
    // The cases are a stale ACK, an ACK ahead, a datagram too short to be an ACK, a DATA opcode,
    // and the right ACK from another address.
    const Case cases[] = {
        {"ACK of the previous block", &client, Ack(1)},
        {"ACK of the next block", &client, Ack(3)},
        {"three bytes", &client, Bytes({0, 4, 0})},
        {"not an ACK", &client, Bytes({0, 3, 0, 2})},
        {"right ACK from a stranger", &stranger, Ack(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.lines.clear();
        Deliver(*c.from, c.datagram, target->transfer.dataSocket);
        EXPECT_FALSE(ContinueTftpTransfer(*server, *target));
        EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{L"... Reading TFTP data packet\r\n",
                                                             L"... Verify TFTP packet is ACK\r\n"}));
        EXPECT_EQ(target->transfer.currentBlock, 2u);
        EXPECT_EQ(target->transfer.blockRepetition.due.When(), repetitionBefore) << "nothing was sent";
        EXPECT_FALSE(Receive(client, SILENCE));
        // The stranger must not get a block either. A zero wait suffices because the client's
        // SILENCE wait has already passed.
        EXPECT_FALSE(Receive(stranger, milliseconds(0)));
    }
    EXPECT_EQ(recorder.progress, progressBefore);

    // The real ACK of 2 still works after all this. It brings block 3, which is empty: 1024 bytes
    // fill exactly two blocks.
    ASSERT_FALSE(Acknowledge(client, 2));
    const auto block3 = Receive(client);
    ASSERT_TRUE(block3);
    EXPECT_EQ(block3->bytes, Bytes({0, 3, 0, 3}));
    EXPECT_GT(target->transfer.blockRepetition.due.When(), repetitionBefore) << "block 3 is due again later";
}

TEST_F(HandlerTest, AnythingButAReadRequestOnPort69GetsTheErrorReply) {
    SetImage(2000);
    net::UdpSocket client = BoundSocket(LOOPBACK, 0);
    StartTransfer(client);
    const std::uint16_t dataPort = target->transfer.dataSocket.LocalEndpoint().port;

    auto expectedError = Bytes({0, 5, 0, 4});
    const std::string message = "Only RRQ is supported!";
    expectedError.insert(expectedError.end(), message.begin(), message.end());
    expectedError.push_back(0);

    // The cases are a WRQ (opcode 2), a DATA, an ACK and a single byte. Each comes from a fresh
    // port and gets ERROR code 4, sent from port 69, carrying the message and its zero byte.
    const std::vector<std::uint8_t> datagrams[] = {TftpRequest(2), Bytes({0, 3, 0, 1}), Ack(1), Bytes({0})};
    for (const auto& datagram : datagrams) {
        net::UdpSocket sender = BoundSocket(LOOPBACK, 0);
        recorder.lines.clear();
        Deliver(sender, datagram, server->tftpSocket);
        StartTftpTransfer(*server);
        const auto reply = Receive(sender);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->source, (net::Endpoint{LOOPBACK, 69}));
        EXPECT_EQ(reply->bytes, expectedError);
        EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{
                                      L"... Reading TFTP packet\n", L"... Verifying TFTP RRQ request\r\n",
                                      L"... Generate ERROR packet since RRQ\r\n", L"... packet not received\r\n"}));
        // The transfer under way goes on untouched.
        EXPECT_EQ(target->transfer.dataSocket.LocalEndpoint().port, dataPort);
        // The error path leaves the running transfer alone: the same data port, still on block 1.
        EXPECT_EQ(target->transfer.currentBlock, 1u);
    }
    // The client's ACK of 1 then brings block 2, a full 516-byte datagram out of the 2000-byte
    // image.
    EXPECT_FALSE(Acknowledge(client, 1));
    const auto block2 = Receive(client);
    ASSERT_TRUE(block2);
    EXPECT_EQ(block2->bytes.size(), 516u);
}

TEST_F(HandlerTest, ReadRequestRestartsTheTransferOnANewPort) {
    SetImage(1500);
    // After the reset, the generator's first two data ports are 32809 and 34851, as the checks
    // below pin them.
    ResetDataPortGenerator();
    net::UdpSocket client = BoundSocket(LOOPBACK, 0);
    const Datagram first = StartTransfer(client);
    EXPECT_EQ(first.source.port, 32809);
    ASSERT_FALSE(Acknowledge(client, 1));
    ASSERT_TRUE(Receive(client));  // block 2

    recorder.lines.clear();
    // This read request comes from the same client while block 2 is out. Even with another file
    // name and mode, it opens a new data socket on the next port and starts again at block 1.
    Deliver(client, TftpRequest(1, "anything.img", "netascii"), server->tftpSocket);
    StartTftpTransfer(*server);
    const auto restarted = Receive(client);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->source.port, 34851);
    EXPECT_EQ(restarted->bytes, first.bytes);
    EXPECT_EQ(target->transfer.currentBlock, 1u);
    EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{
                                  L"... Reading TFTP packet\n", L"... Verifying TFTP RRQ request\r\n",
                                  L"... Restarting TFTP session\r\n", L"... Create TFTP data socket\r\n",
                                  L"... Building TFTP packet (Block 1)\r\n",
                                  L"... Sending TFTP data packet (Block 1)\r\n"}));
    // The old data socket is closed: its port is free again.
    EXPECT_TRUE(BoundSocket(LOOPBACK, 32809).IsOpen());
}

// The boot loader repeats its read request when block 1 is slow to come, and a network can
// double it; the loader then keeps to the port of the first block it takes. A repetition
// from the same client port while block 1 is out therefore brings block 1 again from the
// same port; a request from another port (a new transfer) restarts as above.
TEST_F(HandlerTest, RepeatedReadRequestBringsBlock1AgainFromTheSamePort) {
    SetImage(1500);
    net::UdpSocket client = BoundSocket(LOOPBACK, 0);
    const Datagram first = StartTransfer(client);
    const std::uint16_t dataPort = first.source.port;
    // An unchanged count proves that the repeated request reused the open data socket.
    const std::uint32_t socketsOpened = target->transfer.socketsOpened;

    recorder.lines.clear();
    Deliver(client, TftpRequest(1), server->tftpSocket);
    StartTftpTransfer(*server);
    const auto again = Receive(client);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->source.port, dataPort);
    EXPECT_EQ(again->bytes, first.bytes);
    EXPECT_EQ(target->transfer.socketsOpened, socketsOpened);
    EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{
                                  L"... Reading TFTP packet\n", L"... Verifying TFTP RRQ request\r\n",
                                  L"... Building TFTP packet (Block 1)\r\n",
                                  L"... Sending TFTP data packet (Block 1)\r\n"}));
    // The transfer goes on from there: the ACK of block 1 (sent once for each copy) brings
    // block 2 once.
    EXPECT_FALSE(Acknowledge(client, 1));
    // Both ACKs of 1 together bring one block 2 and nothing more, as the SILENCE check confirms.
    EXPECT_FALSE(Acknowledge(client, 1));
    const auto block2 = Receive(client);
    ASSERT_TRUE(block2);
    EXPECT_EQ(block2->source.port, dataPort);
    EXPECT_EQ(block2->bytes, ExpectedBlock(2));
    EXPECT_FALSE(Receive(client, SILENCE));

    // Another client port while block 1 is out: a new transfer on a new port.
    ASSERT_TRUE(OpenSession());
    SetImage(1500);
    // The new session has its own target, so socketsOpened counts from zero. A total of 2 means
    // one socket for client and a second for other.
    net::UdpSocket other = BoundSocket(LOOPBACK, 0);
    StartTransfer(client);
    Deliver(other, TftpRequest(1), server->tftpSocket);
    StartTftpTransfer(*server);
    const auto restarted = Receive(other);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(target->transfer.client, other.LocalEndpoint());
    EXPECT_EQ(target->transfer.socketsOpened, 2u);
}

TEST_F(HandlerTest, CurrentBlockGoesAgainToTheClientWithoutALine) {
    SetImage(700);
    net::UdpSocket client = BoundSocket(LOOPBACK, 0);
    const Datagram block1 = StartTransfer(client);

    // A BOOTP exchange in between leaves another sender in peerAddress.
    net::UdpSocket bootClient = BoundSocket(LOOPBACK, 68);
    // This exchange leaves peerAddress pointing at bootClient's port 68. The repeat must still go
    // to the transfer's client.
    Deliver(bootClient, MakeBootpRequest(TEST_MAC, "stellaris"), server->bootpSocket);
    AnswerBootpRequest(*server);
    ASSERT_TRUE(Receive(bootClient));
    const std::size_t linesBefore = recorder.lines.size();

    // Each resend sends the same block 1 and pushes the next repetition later. It writes no line
    // and reports no progress.
    for (int round = 0; round < 3; ++round) {
        const auto dueBefore = target->transfer.blockRepetition.due.When();
        ResendCurrentBlock(*server, *target);
        const auto again = Receive(client);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->bytes, block1.bytes);
        EXPECT_GT(target->transfer.blockRepetition.due.When(), dueBefore) << "the next repetition is later";
    }
    EXPECT_FALSE(Receive(bootClient, milliseconds(0)));
    EXPECT_EQ(recorder.lines.size(), linesBefore) << "a repeated block writes no line";
    EXPECT_TRUE(recorder.progress.empty());
}

// Several instruments on one boot server: a BOOTP request goes to the one with its MAC
// address, a read request to the one given its address; a datagram that is nobody's is
// logged for all of them, as it would be for one.
TEST_F(HandlerTest, InstrumentsOfOneServerAreToldApartByMacAndAddress) {
    UpdateTarget second;
    Recorder secondRecorder;
    second.macAddress = TEST_MAC;
    second.macAddress[5] = 0x66;
    second.interfaceAddress = LOOPBACK;
    second.deviceAddress = STRANGER;
    second.server = server.get();
    // The sinks are copied but the context is the second's own recorder, so the lines of the two
    // targets can be told apart.
    second.log = target->log;
    second.log.context = &secondRecorder;
    server->targets.push_back(&second);
    target->deviceAddress = LOOPBACK;
    SetImage(600);
    second.image = target->image;

    net::UdpSocket boot = BoundSocket(LOOPBACK, 68);
    Deliver(boot, MakeBootpRequest(second.macAddress, "tiva"), server->bootpSocket);
    AnswerBootpRequest(*server);
    const auto reply = Receive(boot);
    ASSERT_TRUE(reply);
    // yiaddr carries the second target's deviceAddress, which shows the reply was built for the
    // matching MAC.
    EXPECT_EQ(std::vector<std::uint8_t>(reply->bytes.begin() + 16, reply->bytes.begin() + 20), Bytes({127, 0, 0, 2}));
    EXPECT_TRUE(second.bootpAnswered);
    EXPECT_FALSE(target->bootpAnswered);
    // A request for the second target writes nothing to the first target's log.
    EXPECT_TRUE(recorder.lines.empty());

    net::UdpSocket secondClient = BoundSocket(STRANGER, 0);
    ASSERT_TRUE(secondClient.IsOpen());
    Deliver(secondClient, TftpRequest(1), server->tftpSocket);
    StartTftpTransfer(*server);
    ASSERT_TRUE(Receive(secondClient));
    EXPECT_TRUE(second.transfer.IsOpen());
    EXPECT_FALSE(target->transfer.IsOpen());

    net::UdpSocket firstClient = BoundSocket(LOOPBACK, 0);
    StartTransfer(firstClient);
    // Each target's transfer gets a data port of its own.
    EXPECT_NE(target->transfer.dataPort, second.transfer.dataPort);

    recorder.lines.clear();
    secondRecorder.lines.clear();
    auto otherMac = TEST_MAC;
    otherMac[5] = 0x77;
    // This MAC belongs to neither target, so each recorder gets the two lines of a dropped
    // request.
    Deliver(boot, MakeBootpRequest(otherMac, "tiva"), server->bootpSocket);
    AnswerBootpRequest(*server);
    const std::vector<std::wstring> dropped = {L"... Reading BOOTP packet\r\n", L"... Verifying BOOTP packet\r\n"};
    EXPECT_EQ(recorder.lines, dropped);
    EXPECT_EQ(secondRecorder.lines, dropped);
    // The server still lists second, which is a local of this test; its transfer is closed here
    // before it goes out of scope.
    CloseTransfer(*server, second);
}

TEST_F(HandlerTest, BlockNumbersRollOverAt65536) {
    // 65,537 blocks: the last two carry numbers 0 and 1 on the wire.
    const std::size_t size = 65536 * 512 + 10;
    // The size is 65536 full blocks plus one of 10 bytes, 65537 blocks in all. Block 65536 goes
    // out numbered 0 and block 65537 numbered 1.
    SetImage(size);
    net::UdpSocket client = BoundSocket(LOOPBACK, 0);
    StartTransfer(client);
    // Skipping ahead avoids sending 65534 blocks. The ACK of 65535 then brings block 65536, which
    // starts at image offset 65535 × 512.
    target->transfer.currentBlock = 65535;  // as if blocks 1..65534 had been acknowledged

    ASSERT_FALSE(Acknowledge(client, 65535));
    auto block = Receive(client);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->bytes.size(), 516u);
    EXPECT_EQ(block->bytes[2], 0);
    EXPECT_EQ(block->bytes[3], 0);
    EXPECT_EQ(std::memcmp(block->bytes.data() + 4, image.get() + 65535u * 512, 512), 0);
    EXPECT_EQ(Tail(recorder.lines, 2), (std::vector<std::wstring>{L"... Building TFTP packet (Block 65536)\r\n",
                                                                  L"... Sending TFTP data packet (Block 65536)\r\n"}));

    EXPECT_FALSE(Acknowledge(client, 1)) << "block 65536 is acknowledged as 0";
    // After ACK 1 is ignored, the ACK numbered 0 is taken as the ACK of block 65536 and brings the
    // last block.
    ASSERT_FALSE(Acknowledge(client, 0));
    block = Receive(client);
    ASSERT_TRUE(block);
    // That block is 14 bytes: the 4-byte header plus the last 10 bytes of the image.
    EXPECT_EQ(block->bytes.size(), 14u);
    EXPECT_EQ(block->bytes[3], 1);
    EXPECT_EQ(std::memcmp(block->bytes.data() + 4, image.get() + 65536u * 512, 10), 0);
    EXPECT_TRUE(Acknowledge(client, 1));
    // Progress truncates: 33553920 of 33554442 bytes and then 33554432 of 33554442 both give 99,
    // and the final ACK gives 100.
    EXPECT_EQ(recorder.progress, (std::vector<unsigned>{99, 99, 100}));
}

TEST_F(HandlerTest, ReadRequestIsDroppedWhenNoDataPortOpens) {
    SetImage(100);
    // Hold every port of the next attempts.
    ResetDataPortGenerator();
    // A set binds each port once, even if the generator yields one twice. After the second reset
    // the server tries exactly these held ports and fails on every one.
    std::set<std::uint16_t> ports;
    for (int i = 0; i < DATA_SOCKET_ATTEMPTS; ++i) ports.insert(NextDataPort());
    std::vector<net::UdpSocket> holders;
    for (std::uint16_t port : ports) {
        holders.push_back(BoundSocket(LOOPBACK, port));
        ASSERT_TRUE(holders.back().IsOpen()) << port;
    }
    ResetDataPortGenerator();

    net::UdpSocket client = BoundSocket(LOOPBACK, 0);
    Deliver(client, TftpRequest(1), server->tftpSocket);
    StartTftpTransfer(*server);
    // When no data socket opens, the server logs "Cannot allocate socket", keeps no data socket
    // and sends nothing.
    EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{L"... Reading TFTP packet\n",
                                                         L"... Verifying TFTP RRQ request\r\n",
                                                         L"... Create TFTP data socket\r\n",
                                                         L"Cannot allocate socket\r\n"}));
    EXPECT_FALSE(target->transfer.dataSocket.IsOpen());
    EXPECT_FALSE(Receive(client, SILENCE));

    // The client asks again; the next port of the generator is free.
    const Datagram block1 = StartTransfer(client);
    // The generator has moved past the held ports, so the retry opens a free one. Block 1 is 104
    // bytes: the 4-byte header plus the 100-byte image.
    EXPECT_EQ(block1.bytes.size(), 104u);
    EXPECT_EQ(ports.count(block1.source.port), 0u);
}
