// Datagrams with a wrong UDP checksum (quorvel-stranger corrupt, from a raw socket in the
// lab). Linux queues such a datagram and reports the socket readable, then drops it when
// the program receives: the receive finds nothing. A sweep must still end on its quiet
// time, an update must still complete byte for byte, and a stop must still end a run.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <string>

#include "discovery/local_sweep.h"
#include "tests/robustness/robustness_support.h"

using namespace robustness;
using std::chrono::milliseconds;

namespace {

class CorruptDatagrams : public LabUpdateTest {};

}  // namespace

TEST_F(CorruptDatagrams, SweepEndsOnItsQuietTime) {
    const auto lab = network->StartLab(InstrumentLine("bootloader=stellaris"));
    ASSERT_TRUE(lab->WaitReady());
    const long errorsBefore = UdpChecksumErrors();
    // Corrupt datagrams every 50 ms for longer than a sweep may last here: each one used to
    // start the quiet time again, or hold a receive until the next good datagram.
    constexpr int FLOOD_SECONDS = 12;
    const auto stranger = StartCorrupting("23", FLOOD_SECONDS, 50);

    auto devices = std::make_unique<DeviceTable>();
    const auto start = std::chrono::steady_clock::now();
    auto sweep = std::async(std::launch::async, [&] { return SweepLocalNetwork(devices->records); });
    ASSERT_EQ(sweep.wait_for(std::chrono::seconds(FLOOD_SECONDS + 20)), std::future_status::ready)
        << "the sweep never ended";
    const SweepOutcome outcome = sweep.get();
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);

    EXPECT_EQ(outcome.socketsOpened, 1);
    ASSERT_EQ(outcome.count, 1);
    EXPECT_EQ(devices->records[0].address, INSTRUMENT);
    EXPECT_EQ(devices->records[0].interfaceAddress, HOST);
    // Ended by its quiet second after the reply, well before the flood ended.
    EXPECT_LT(took, milliseconds((FLOOD_SECONDS - 2) * 1000));
    const long dropped = UdpChecksumErrors() - errorsBefore;
    EXPECT_GT(dropped, 0) << "no corrupt datagram reached the host: the test proves nothing";
    std::cout << "sweep with corrupt datagrams every 50 ms: " << took.count() << " ms, " << dropped
              << " datagrams dropped for their checksum\n";
}

TEST_F(CorruptDatagrams, UpdateCompletesByteExactAndAStopStillEndsTheRun) {
    // 12 ms per block keeps the 64 KiB transfer going for about 1.5 s under the flood.
    const auto image = WriteImage(64 * 1024);
    {
        const auto lab = network->StartLab(InstrumentLine("bootloader=stellaris ack-delay-ms=12"),
                                           {"--exit-after-updates", "1"});
        ASSERT_TRUE(lab->WaitReady());
        const long errorsBefore = UdpChecksumErrors();
        const auto stranger = StartCorrupting("23,67,69", 20, 20, lab.get());

        const UpdateOutcome outcome = Update(image, milliseconds(30000));
        EXPECT_FALSE(outcome.stoppedByWatchdog);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.report.Completed());
        EXPECT_NE(WaitForReport(*lab, "tftp-done", milliseconds(5000)).find(DoneLine(image)), std::string::npos)
            << lab->Report();
        const long dropped = UdpChecksumErrors() - errorsBefore;
        EXPECT_GT(dropped, 0) << "no corrupt datagram reached the host: the test proves nothing";
        std::cout << "update of 64 KiB with corrupt datagrams every 20 ms: " << outcome.duration.count() << " ms, "
                  << dropped << " datagrams dropped for their checksum\n";
    }
    {
        // No boot loader answers: the run wakes for ever under the flood until it is stopped.
        const auto stranger = StartCorrupting("67,69", 10, 10);
        const UpdateOutcome outcome = Update(image, milliseconds(2000));
        EXPECT_TRUE(outcome.stoppedByWatchdog);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_FALSE(outcome.report.Completed());
        ASSERT_FALSE(outcome.recorder.lines.empty());
        EXPECT_EQ(outcome.recorder.lines.back(), L"Closing network connections\r\n");
        // The watchdog stops the run 2 s after its start; it ends within one pass.
        std::cout << "stop under the flood: the run ended " << outcome.duration.count() - 2000
                  << " ms after the stop\n";
    }
}
