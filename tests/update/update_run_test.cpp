// RunFirmwareUpdate as a whole, on loopback inside a private network namespace: its
// results, its log, and a complete run against a boot loader played by the test.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/test_network.h"
#include "tests/update/update_test_support.h"
#include "update/bootp_packet.h"
#include "update/magic_packet.h"
#include "update/update_run.h"
#include "update/update_run_with_options.h"
#include "update/wide_text.h"

using namespace updatetest;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

// Passed to every run as the device's address. In the BOOTP reply it is written into yiaddr.
const net::Ipv4Address DEVICE = net::MakeAddress(10, 23, 0, 10);

class RunTest : public testing::Test {
protected:
    void SetUp() override {
        // The private network is entered before anything binds, so the ports these tests bind on
        // loopback do not clash with the host.
        testnet::EnterPrivateNetwork();
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/qv-update-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        // The stop flag is shared by all runs in the process. It is cleared here so that a stop
        // raised in one test cannot end the next test's run.
        g_stopUpdate = 0;
    }

    // Writes PatternImage bytes so the test can compare what is delivered. The path is returned
    // through FromUtf8, so a name that is not UTF-8 keeps its bytes when converted back.
    std::wstring WriteImage(const std::string& name, std::size_t size) {
        const fs::path path = directory / name;
        const auto image = PatternImage(size);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.get()),
                                                    static_cast<std::streamsize>(size));
        return FromUtf8(path.string());
    }

    int Run(const std::wstring& path, const UpdateRunOptions& options = {},
            UpdateRunReport* report = nullptr) {
        // The recorder goes in as the context pointer, and the static Recorder::Log and
        // Recorder::Progress callbacks write into it.
        return RunFirmwareUpdateWithOptions(options, TEST_MAC, LOOPBACK, DEVICE, path.c_str(),
                                            Recorder::Log, Recorder::Progress, &recorder, report);
    }

    fs::path directory;
    Recorder recorder;
};

std::vector<std::wstring> Head(const std::vector<std::wstring>& lines, std::size_t count) {
    // The count is clamped to the number of lines, so asking for more lines than were written
    // returns them all instead of reading past the end.
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

// The lines written while the sockets are opened, in order. They are compared character for
// character with the run's output.
const std::vector<std::wstring> SOCKET_LINES = {
    L"Setting up network connections\r\n", L"... Creating sockete for BOOTP server\r\n",
    L"... Creating sockete for TFTP server\r\n",
    L"... Creating sockete for MAGIG packet transmission\r\n",
    L"Sending \"Magic\" packet to initiate Ethernet Boot Loader\r\n", L"Starting BOOTP/TFTP Server\r\n"};

std::vector<std::wstring> Concat(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Raises the stop flag when the run writes its n-th "Waiting for packet" line.
struct StopAtWait {
    Recorder recorder;
    int stopAt = 1;
    int waits = 0;
    // The stop is raised inside the log callback, on the run's own thread, right as the stopAt-th
    // wait begins.
    static void Log(void* context, const wchar_t* text) {
        auto* self = static_cast<StopAtWait*>(context);
        self->recorder.lines.emplace_back(text);
        if (std::wstring(text) == L"Waiting for packet ...\r\n" && ++self->waits == self->stopAt)
            g_stopUpdate = 1;
    }
};

}  // namespace

TEST_F(RunTest, PathThatIsNoReadableFileWritesTwoLinesAndReturns1) {
    fs::create_directory(directory / "folder.bin");
    // Both a missing file and a directory count as "not found". The run returns 1 after exactly
    // two log lines.
    for (const char* name : {"absent.bin", "folder.bin"}) {
        SCOPED_TRACE(name);
        recorder = Recorder{};
        const std::wstring path = FromUtf8((directory / name).string());
        EXPECT_EQ(Run(path), 1);
        EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{L"Reading file (" + path + L") to be downloaded\r\n",
                                                             L"File (" + path + L") not found\r\n"}));
        // Binding port 67 succeeds only if the run left no socket holding it.
        EXPECT_TRUE(BoundSocket(LOOPBACK, 67).IsOpen());
    }
}

TEST_F(RunTest, FifoIsNoFileAndOpeningItDoesNotBlock) {
    // Opening a FIFO that nobody writes to waits for a writer, for ever; the run must not.
    const fs::path fifo = directory / "pipe.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::wstring path = FromUtf8(fifo.string());
    // The run executes on another thread so that a blocked open shows up as a timeout instead of
    // hanging the test.
    auto run = std::async(std::launch::async, [&] { return Run(path); });
    if (run.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the run blocked opening a FIFO";
        // Opening the write end without blocking succeeds only while a reader waits in open. That
        // releases the run, so run.get() below can return.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go on
        if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(run.get(), 1);
    EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{L"Reading file (" + path + L") to be downloaded\r\n",
                                                         L"File (" + path + L") not found\r\n"}));
}

TEST_F(RunTest, FileWhoseNameIsNotUtf8IsRead) {
    // Legal on Linux: a name in Windows-1251 ("прошивка.bin"), with a byte that is no UTF-8 at all.
    const std::string name = "\xEF\xF0\xEE\xF8\xE8\xE2\xEA\xE0\xFF.bin";
    const std::wstring path = WriteImage(name, 100);
    ASSERT_TRUE(fs::exists(directory / name));
    // Stopping at the first wait lets the run return 0 once it has read the file.
    StopAtWait stopper;
    EXPECT_EQ(RunFirmwareUpdateWithOptions(UpdateRunOptions{}, TEST_MAC, LOOPBACK, DEVICE, path.c_str(),
                                           StopAtWait::Log, nullptr, &stopper),
              0);
    // The first three lines show the non-UTF-8 path was opened and its 100 bytes were read.
    EXPECT_EQ(Head(stopper.recorder.lines, 3),
              (std::vector<std::wstring>{L"Reading file (" + path + L") to be downloaded\r\n",
                                         L"... Allocating buffer for file length 100\r\n", L"... Reading the file\r\n"}));
}

TEST_F(RunTest, FileLongerThan32BitsIsRefused) {
    const fs::path path = directory / "huge.bin";
    std::ofstream(path).close();
    // 2^32 + 1 bytes is one more than a 32-bit length can hold. The run must refuse the file with
    // the allocation line and return 1.
    fs::resize_file(path, (std::uintmax_t{1} << 32) + 1);  // sparse: costs no disk
    const std::wstring widePath = FromUtf8(path.string());
    EXPECT_EQ(Run(widePath), 1);
    EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{L"Reading file (" + widePath + L") to be downloaded\r\n",
                                                         L"Cannot allocate memory for file\r\n"}));
}

TEST_F(RunTest, SocketFailuresReturn2To4AndReleaseTheOthers) {
    const std::wstring path = WriteImage("fw.bin", 100);
    const std::vector<std::wstring> fileLines = {L"Reading file (" + path + L") to be downloaded\r\n",
                                                 L"... Allocating buffer for file length 100\r\n",
                                                 L"... Reading the file\r\n"};
    struct Case {
        std::uint16_t heldPort;  // 0: the wake-up socket fails instead
        int result;
        std::size_t socketLines;  // lines of SOCKET_LINES written before the failure
    };
    // Holding port 67 makes the BOOTP socket fail after 2 socket lines, with result 2. Holding 69
    // makes the TFTP socket fail after 3 lines, with result 3. The wake-up socket failing gives 4
    // after 4 lines.
    const Case cases[] = {{67, 2, 2}, {69, 3, 3}, {0, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        recorder = Recorder{};
        UpdateRunOptions options;
        net::UdpSocket holder;
        if (c.heldPort != 0) {
            // The held socket keeps the port bound, so the run's own bind on it fails.
            holder = BoundSocket(LOOPBACK, c.heldPort);
            ASSERT_TRUE(holder.IsOpen());
        } else {
            // The opener is replaced so that only a request for port 0, the wake-up socket, gets a
            // closed socket. Every other request is forwarded to OpenUdpSocket.
            options.openSocket = [](int broadcast, bool bindLocal, net::Ipv4Address address,
                                    std::uint16_t port) {
                return port == 0 ? net::UdpSocket() : OpenUdpSocket(broadcast, bindLocal, address, port);
            };
        }
        EXPECT_EQ(Run(path, options), c.result);
        EXPECT_EQ(recorder.lines,
                  Concat(Concat(fileLines, Head(SOCKET_LINES, c.socketLines)), {L"Cannot allocate socket\r\n"}));
        // The holder is closed first, because otherwise the bind checks below would fail on the
        // test's own socket.
        holder.Close();
        // Whatever the run opened is closed again.
        EXPECT_TRUE(BoundSocket(LOOPBACK, 67).IsOpen());
        EXPECT_TRUE(BoundSocket(LOOPBACK, 69).IsOpen());
    }
}

TEST_F(RunTest, StopRaisedBeforeTheRunIsClearedAndAStopEndsThePassItWasRaisedIn) {
    const std::wstring path = WriteImage("empty.bin", 0);
    StopAtWait stopper;
    stopper.stopAt = 2;
    g_stopUpdate = 1;  // before the sockets are open: no effect
    UpdateRunOptions options;
    // A 20 ms wait keeps each quiet pass short.
    options.waitInterval = milliseconds(20);
    UpdateRunReport report;
    EXPECT_EQ(RunFirmwareUpdateWithOptions(options, TEST_MAC, LOOPBACK, DEVICE, path.c_str(), StopAtWait::Log,
                                           nullptr, &stopper, &report),
              0);
    // No image was delivered, so the report does not count the run as completed.
    EXPECT_FALSE(report.Completed());
    // The stop is raised at the second wait, yet that pass still writes its resend line before
    // closing. The flag ends the pass it was raised in rather than cutting it off. The flag set
    // before the run had no effect, since the run reached a second wait.
    const std::vector<std::wstring> expected = Concat(
        Concat({L"Reading file (" + path + L") to be downloaded\r\n",
                L"... Allocating buffer for file length 0\r\n", L"... Reading the file\r\n"},
               SOCKET_LINES),
        {L"Waiting for packet ...\r\n", L"... Resending \"Magic\" packet.\r\n", L"Waiting for packet ...\r\n",
         L"... Resending \"Magic\" packet.\r\n", L"Closing network connections\r\n"});
    EXPECT_EQ(stopper.recorder.lines, expected);
}

TEST_F(RunTest, StopFromAnotherThreadEndsARunWithoutSinks) {
    const std::wstring path = WriteImage("fw.bin", 5000);
    std::atomic<int> result{-1};
    std::thread runner([&] {
        // With no log, progress or context, the run must work without calling any callbacks.
        result = RunFirmwareUpdate(TEST_MAC, LOOPBACK, DEVICE, path.c_str(), nullptr, nullptr, nullptr);
    });
    // 700 ms puts the run well inside its waiting passes before the stop is raised.
    std::this_thread::sleep_for(milliseconds(700));
    g_stopUpdate = 1;
    runner.join();  // within one pass (500 ms)
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(BoundSocket(LOOPBACK, 67).IsOpen());
}

TEST_F(RunTest, FailedWaitEndsTheRunWithALineOfItsOwn) {
    const std::wstring path = WriteImage("fw.bin", 10);
    // The wait fails when it is given more descriptors than the process may hold.
    struct Limiter {
        Recorder recorder;
        rlimit saved{};
        static void Log(void* context, const wchar_t* text) {
            auto* self = static_cast<Limiter*>(context);
            self->recorder.lines.emplace_back(text);
            if (std::wstring(text) == L"Starting BOOTP/TFTP Server\r\n") {
                // The old limit is saved so the test can restore it after the run; later tests in
                // this process need descriptors.
                getrlimit(RLIMIT_NOFILE, &self->saved);
                rlimit tiny = self->saved;
                tiny.rlim_cur = 1;
                setrlimit(RLIMIT_NOFILE, &tiny);
            }
        }
    } limiter;
    UpdateRunReport report;
    const int result = RunFirmwareUpdateWithOptions({}, TEST_MAC, LOOPBACK, DEVICE, path.c_str(), Limiter::Log,
                                                    nullptr, &limiter, &report);
    setrlimit(RLIMIT_NOFILE, &limiter.saved);
    // A failed wait still returns 0. The cause is recorded only in the report and in the log line
    // of its own.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(report.ending == RunEnding::WaitFailed);
    ASSERT_GE(limiter.recorder.lines.size(), 3u);
    EXPECT_EQ(std::vector<std::wstring>(limiter.recorder.lines.end() - 3, limiter.recorder.lines.end()),
              (std::vector<std::wstring>{L"Waiting for packet ...\r\n", L"Waiting for packet failed\r\n",
                                         L"Closing network connections\r\n"}));
}

TEST_F(RunTest, WaitsInterruptedBySignalsAreResumedNotCountedAsPasses) {
    struct sigaction action {};
    // An empty handler makes SIGUSR1 interrupt the wait instead of ending the process, which is
    // what SIGUSR1's default action would do.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);  // no SA_RESTART: waits see EINTR

    const std::wstring path = WriteImage("fw.bin", 10);
    UpdateRunOptions options;
    options.waitInterval = milliseconds(400);
    std::thread runner([&] { Run(path, options); });
    const auto start = std::chrono::steady_clock::now();
    // Sixty signals 20 ms apart cover about 1.2 s, which is only a few 400 ms passes.
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(milliseconds(20));
        // pthread_kill sends the signal to the runner thread itself, so it is that thread's wait
        // that is interrupted.
        pthread_kill(runner.native_handle(), SIGUSR1);
    }
    g_stopUpdate = 1;
    runner.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The earlier handler is put back so that no other test inherits the empty one.
    sigaction(SIGUSR1, &previous, nullptr);

    const auto waits = std::count(recorder.lines.begin(), recorder.lines.end(), L"Waiting for packet ...\r\n");
    EXPECT_GE(waits, 1);
    // If each interruption ended a pass, there would be close to sixty waits. The limit allows one
    // per elapsed interval plus the one in progress.
    EXPECT_LE(waits, elapsed / options.waitInterval + 1) << "an interrupted wait must not end its pass early";
    EXPECT_EQ(std::count(recorder.lines.begin(), recorder.lines.end(), L"Waiting for packet failed\r\n"), 0);
    EXPECT_EQ(recorder.lines.back(), L"Closing network connections\r\n");
}

// The test plays the boot loader: it waits for the wake-up packet, asks by BOOTP,
// then reads the image by TFTP, acknowledging each block.
TEST_F(RunTest, CompleteRunWritesTheExpectedLogAndDeliversTheImage) {
    const std::size_t size = 1000;
    const std::wstring path = WriteImage("firmware image.bin", size);
    // The test plays the boot loader on loopback. Port 9 receives the wake-up packet, port 68 is
    // the boot loader's BOOTP port, and the TFTP socket takes any free port.
    net::UdpSocket wake = BoundSocket(LOOPBACK, 9);
    net::UdpSocket boot = BoundSocket(LOOPBACK, 68);
    net::UdpSocket tftp = BoundSocket(LOOPBACK, 0);
    ASSERT_TRUE(wake.IsOpen() && boot.IsOpen() && tftp.IsOpen());

    UpdateRunOptions options;
    options.waitInterval = milliseconds(3000);  // no quiet wait while the test answers
    UpdateRunReport report;
    int result = -1;
    std::thread runner([&] { result = Run(path, options, &report); });

    std::vector<std::uint8_t> received;
    // The exchange runs in a lambda so that a failed ASSERT returns only from the lambda. The code
    // after it can then stop the run and join the thread; a joinable std::thread that is destroyed
    // calls std::terminate.
    [&] {
        const auto magic = Receive(wake);
        ASSERT_TRUE(magic);
        const MagicPacket expectedMagic = BuildMagicPacket(TEST_MAC);
        EXPECT_EQ(magic->bytes, std::vector<std::uint8_t>(expectedMagic.begin(), expectedMagic.end()));

        // The request goes to the limited broadcast address on port 67, where the run's BOOTP
        // socket listens.
        ASSERT_EQ(boot.SendTo(MakeBootpRequest(TEST_MAC, "stellaris"), {net::LIMITED_BROADCAST, 67}), 300);
        const auto reply = Receive(boot);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->bytes.size(), 300u);
        // The server address is read from siaddr, bytes 20..23 of the reply. It must be LOOPBACK,
        // the address the run was given.
        const net::Ipv4Address server = net::MakeAddress(reply->bytes[BOOTP_SIADDR_OFFSET], reply->bytes[21],
                                                         reply->bytes[22], reply->bytes[23]);
        ASSERT_EQ(server, LOOPBACK);

        // The read request goes to port 69. Data blocks come from a separate data socket, so each
        // ACK is sent back to block->source.
        ASSERT_GT(tftp.SendTo(TftpRequest(1), {server, 69}), 0);
        for (std::uint16_t n = 1;; ++n) {
            const auto block = Receive(tftp);
            ASSERT_TRUE(block);
            ASSERT_GE(block->bytes.size(), 4u);
            // n is 16 bits but only the low byte is compared, which is enough for the two blocks
            // here.
            ASSERT_EQ(block->bytes[3], n);
            received.insert(received.end(), block->bytes.begin() + 4, block->bytes.end());
            tftp.SendTo(Ack(n), block->source);
            // A datagram shorter than 516 bytes, 4 of header plus 512 of data, is the last one.
            // For 1000 bytes that happens at block 2, which is 492 bytes.
            if (block->bytes.size() < 516) break;
        }
    }();
    // If the exchange failed, the run may still be waiting, so it is stopped to let join return.
    if (HasFailure()) g_stopUpdate = 1;
    runner.join();

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(report.Completed());
    const auto image = PatternImage(size);
    EXPECT_EQ(received, std::vector<std::uint8_t>(image.get(), image.get() + size));
    // Progress is reported once per acknowledged block: 51 after block 1 (51200 / 1000) and 100
    // after block 2.
    EXPECT_EQ(recorder.progress, (std::vector<unsigned>{51, 100}));
    const std::vector<std::wstring> expected = {
        L"Reading file (" + path + L") to be downloaded\r\n",
        L"... Allocating buffer for file length 1000\r\n",
        L"... Reading the file\r\n",
        L"Setting up network connections\r\n",
        L"... Creating sockete for BOOTP server\r\n",
        L"... Creating sockete for TFTP server\r\n",
        L"... Creating sockete for MAGIG packet transmission\r\n",
        L"Sending \"Magic\" packet to initiate Ethernet Boot Loader\r\n",
        L"Starting BOOTP/TFTP Server\r\n",
        L"Waiting for packet ...\r\n",
        L"... Reading BOOTP packet\r\n",
        L"... Verifying BOOTP packet\r\n",
        L"... Generating BOOTP response\r\n",
        L"... Sending BOOTP response\r\n",
        L"Waiting for packet ...\r\n",
        L"... Reading TFTP packet\n",
        L"... Verifying TFTP RRQ request\r\n",
        L"... Create TFTP data socket\r\n",
        L"... Building TFTP packet (Block 1)\r\n",
        L"... Sending TFTP data packet (Block 1)\r\n",
        L"Waiting for packet ...\r\n",
        L"... Reading TFTP data packet\r\n",
        L"... Verify TFTP packet is ACK\r\n",
        L"... Building TFTP packet (Block 2)\r\n",
        L"... Sending TFTP data packet (Block 2)\r\n",
        L"Waiting for packet ...\r\n",
        L"... Reading TFTP data packet\r\n",
        L"... Verify TFTP packet is ACK\r\n",
        L"Closing network connections\r\n",
    };
    // The sizes are checked first so the indexed loop cannot read past either vector. Each
    // mismatch then names its line, counting from 1.
    ASSERT_EQ(recorder.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(recorder.lines[i], expected[i]) << "line " << i + 1;
}
