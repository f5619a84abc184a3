// The datagram socket on loopback, the same on every platform (on Windows under wine): the
// receive that never waits, a datagram too long for the buffer, and the wait's results.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "net/interfaces.h"
#include "net/udp_socket.h"

namespace {

using net::Endpoint;
using net::UdpSocket;
using std::chrono::milliseconds;

const net::Ipv4Address LOOPBACK = net::MakeAddress(127, 0, 0, 1);
// Long enough for any loaded machine; a datagram on loopback arrives in microseconds.
constexpr milliseconds ARRIVAL_LIMIT{5000};

class LoopbackSocket : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(net::StartSockets());
        receiver = UdpSocket::Create();
        sender = UdpSocket::Create();
        ASSERT_TRUE(receiver.IsOpen() && sender.IsOpen());
        // Blocking, as the sweep's sockets are: a receive must still never wait.
        ASSERT_TRUE(receiver.SetBlocking(true));
        ASSERT_TRUE(receiver.Bind(LOOPBACK, 0));
        ASSERT_TRUE(sender.Bind(LOOPBACK, 0));
        destination = receiver.LocalEndpoint();
        ASSERT_EQ(destination.address, LOOPBACK);
        ASSERT_NE(destination.port, 0);
    }

    net::WaitResult Wait(milliseconds timeout) {
        const UdpSocket* sockets[] = {&receiver};
        bool readable[1] = {};
        const net::WaitResult result = net::WaitReadable(sockets, readable, timeout);
        EXPECT_EQ(readable[0], result == net::WaitResult::Ready);
        return result;
    }

    void Send(std::size_t length, std::uint8_t fill) {
        const std::vector<std::uint8_t> datagram(length, fill);
        ASSERT_EQ(sender.SendTo(datagram, destination), static_cast<int>(length));
    }

    UdpSocket receiver;
    UdpSocket sender;
    Endpoint destination;
};

TEST_F(LoopbackSocket, ReceiveTakesAQueuedDatagramWithItsSource) {
    Send(4, 0xAB);
    ASSERT_EQ(Wait(ARRIVAL_LIMIT), net::WaitResult::Ready);
    std::array<std::uint8_t, 256> buffer{};
    Endpoint source;
    ASSERT_EQ(receiver.ReceiveFrom(buffer, source), 4);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer[3], 0xAB);
    EXPECT_EQ(source, sender.LocalEndpoint());
}

// With nothing queued a receive returns -1 at once, also on a blocking socket and also
// after a wait that reported the socket readable and whose datagram is gone.
TEST_F(LoopbackSocket, ReceiveWithNothingQueuedFailsAtOnce) {
    std::array<std::uint8_t, 256> buffer{};
    Endpoint source{net::MakeAddress(1, 2, 3, 4), 5};
    EXPECT_EQ(receiver.ReceiveFrom(buffer, source), UdpSocket::RECEIVE_NOTHING_QUEUED);
    EXPECT_EQ(source, (Endpoint{net::MakeAddress(1, 2, 3, 4), 5})) << "source is written on success only";

    Send(8, 1);
    ASSERT_EQ(Wait(ARRIVAL_LIMIT), net::WaitResult::Ready);
    ASSERT_EQ(receiver.ReceiveFrom(buffer, source), 8);
    EXPECT_EQ(receiver.ReceiveFrom(buffer, source), UdpSocket::RECEIVE_NOTHING_QUEUED);
}

// A datagram longer than the buffer is a failed receive and is gone whole: the next
// receive brings the next datagram.
TEST_F(LoopbackSocket, DatagramLongerThanTheBufferIsDiscarded) {
    Send(300, 0x11);
    Send(10, 0x22);
    std::array<std::uint8_t, 256> buffer{};
    Endpoint source;
    ASSERT_EQ(Wait(ARRIVAL_LIMIT), net::WaitResult::Ready);
    EXPECT_EQ(receiver.ReceiveFrom(buffer, source), UdpSocket::RECEIVE_FAILED);
    ASSERT_EQ(Wait(ARRIVAL_LIMIT), net::WaitResult::Ready);
    ASSERT_EQ(receiver.ReceiveFrom(buffer, source), 10);
    EXPECT_EQ(buffer[0], 0x22);
}

TEST_F(LoopbackSocket, WaitTimesOutOrFailsWithNothingToWaitOn) {
    EXPECT_EQ(Wait(milliseconds(20)), net::WaitResult::TimedOut);

    bool readable[1] = {true};
    EXPECT_EQ(net::WaitReadable({}, readable, milliseconds(20)), net::WaitResult::Failed);
    const UdpSocket closed;
    const UdpSocket* onlyClosed[] = {&closed};
    EXPECT_EQ(net::WaitReadable(onlyClosed, readable, milliseconds(20)), net::WaitResult::Failed);
}

// Waits on the same sockets one after another are the usual case (a transfer waits on its
// server's sockets for every block), and an implementation may keep what it watched from one
// wait to the next. The sockets change under it: a socket left out of a wait must not end
// it with a datagram of its own, and a socket closed (by this thread or another) hands its
// number to the next one opened, which must be watched as itself.
TEST_F(LoopbackSocket, EachWaitWatchesExactlyItsSocketsAsTheyChange) {
    std::array<std::uint8_t, 256> buffer{};
    Endpoint source;
    // Left out: `sender` has a datagram queued but is not part of the next waits.
    ASSERT_EQ(receiver.SendTo(std::vector<std::uint8_t>(3, 7), sender.LocalEndpoint()), 3);
    const UdpSocket* both[] = {&receiver, &sender};
    bool readable[2] = {};
    ASSERT_EQ(net::WaitReadable(both, readable, ARRIVAL_LIMIT), net::WaitResult::Ready);
    EXPECT_FALSE(readable[0]);
    EXPECT_TRUE(readable[1]);
    EXPECT_EQ(Wait(milliseconds(50)), net::WaitResult::TimedOut) << "a socket outside the wait ended it";

    // Replaced: the watched socket closes and a new one takes its place, closed here or on
    // another thread.
    for (const bool closedElsewhere : {false, true}) {
        SCOPED_TRACE(closedElsewhere ? "closed on another thread" : "closed on this thread");
        ASSERT_EQ(Wait(milliseconds(1)), net::WaitResult::TimedOut);
        if (closedElsewhere) {
            std::thread([this] { receiver.Close(); }).join();
        } else {
            receiver.Close();
        }
        receiver = UdpSocket::Create();
        ASSERT_TRUE(receiver.Bind(LOOPBACK, 0));
        destination = receiver.LocalEndpoint();
        Send(5, 0x33);
        ASSERT_EQ(Wait(ARRIVAL_LIMIT), net::WaitResult::Ready) << "the new socket was not watched";
        ASSERT_EQ(receiver.ReceiveFrom(buffer, source), 5);
        EXPECT_EQ(buffer[0], 0x33);
    }
    // The datagram left out is still there, for a wait that includes its socket.
    ASSERT_EQ(net::WaitReadable(both, readable, ARRIVAL_LIMIT), net::WaitResult::Ready);
    EXPECT_TRUE(readable[1]);
    EXPECT_EQ(sender.ReceiveFrom(buffer, source), 3);
}

}  // namespace
