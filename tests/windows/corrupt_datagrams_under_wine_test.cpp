// quorvel-cli.exe under wine while datagrams with a wrong UDP checksum arrive
// (quorvel-stranger corrupt, from a raw socket in the lab). wine's server reports such a
// socket readable, and the datagram is dropped only at the receive: a receive that waited
// would then wait for the next good datagram. A sweep must still end on its quiet time, an
// update must still complete byte for byte, and Ctrl-C must still end a run.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/robustness/robustness_support.h"
#include "tests/support/json_listing.h"
#include "tests/windows/wine_program.h"

namespace {

using namespace robustness;
using std::chrono::milliseconds;

const char* const CLI = "cli/quorvel-cli.exe";
constexpr milliseconds PROGRAM_LIMIT{60000};

// The wineserver holds the program's sockets in this namespace, so UdpChecksumErrors()
// counts the corrupt datagrams that reached the program.
class CorruptDatagramsUnderWine : public LabUpdateTest {
protected:
    void SetUp() override {
        LabUpdateTest::SetUp();
        prefix = std::make_unique<winetest::WinePrefix>();
        ASSERT_TRUE(prefix->IsReady());
    }
    void TearDown() override {
        LabUpdateTest::TearDown();
        prefix.reset();
    }

    std::unique_ptr<winetest::WinePrefix> prefix;
};

TEST_F(CorruptDatagramsUnderWine, DiscoverEndsOnItsQuietTime) {
    const auto lab = network->StartLab(InstrumentLine("bootloader=stellaris"));
    ASSERT_TRUE(lab->WaitReady());
    const long errorsBefore = UdpChecksumErrors();
    // A corrupt datagram every 50 ms for longer than the sweep may last.
    constexpr int FLOOD_SECONDS = 20;
    const auto stranger = StartCorrupting("23", FLOOD_SECONDS, 50);

    const winetest::ProgramResult cli = prefix->Run(CLI, {"discover", "--json"}, PROGRAM_LIMIT);
    ASSERT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_EQ(testnet::ObjectLines(cli.out).size(), 1u) << cli.out;
    EXPECT_NE(cli.out.find(R"("address": "10.23.0.10")"), std::string::npos) << cli.out;
    // wine's start, the reply and one quiet second: well before the flood ends.
    EXPECT_LT(cli.duration, milliseconds((FLOOD_SECONDS - 8) * 1000));
    EXPECT_GT(UdpChecksumErrors() - errorsBefore, 0) << "no corrupt datagram reached the host: the test proves nothing";
    std::cout << "quorvel-cli.exe discover under corrupt datagrams took " << cli.duration.count() << " ms\n";
}

TEST_F(CorruptDatagramsUnderWine, UpdateCompletesByteExactAndCtrlCStillStops) {
    const auto image = WriteImage(64 * 1024);
    const std::vector<std::string> update = {"update",  "--mac",    MAC_TEXT,        "--interface",
                                             HOST_TEXT, "--device", INSTRUMENT_TEXT, winetest::WinePrefix::WindowsPath(image)};
    {
        // 12 ms per block keeps the transfer going for about 1.5 s under the flood.
        const auto lab = network->StartLab(InstrumentLine("bootloader=stellaris ack-delay-ms=12"),
                                           {"--exit-after-updates", "1"});
        ASSERT_TRUE(lab->WaitReady());
        const long errorsBefore = UdpChecksumErrors();
        const auto stranger = StartCorrupting("23,67,69", 30, 20, lab.get());
        const winetest::ProgramResult cli = prefix->Run(CLI, update, PROGRAM_LIMIT);
        EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
        EXPECT_LT(cli.duration, milliseconds(20000));
        EXPECT_NE(WaitForReport(*lab, "tftp-done", milliseconds(5000)).find(DoneLine(image)), std::string::npos)
            << lab->Report();
        EXPECT_GT(UdpChecksumErrors() - errorsBefore, 0) << "no corrupt datagram reached the host: the test proves nothing";
        std::cout << "quorvel-cli.exe update of 64 KiB under corrupt datagrams took " << cli.duration.count() << " ms\n";
    }
    {
        // No boot loader answers: the run wakes for ever under the flood until Ctrl-C.
        const long errorsBefore = UdpChecksumErrors();
        const auto stranger = StartCorrupting("67,69", 30, 10);
        const winetest::ProgramResult cli = prefix->Run(CLI, update, PROGRAM_LIMIT, "Resending \"Magic\" packet.");
        EXPECT_EQ(cli.exitCode, 130) << cli.out << cli.err;
        EXPECT_TRUE(cli.out.ends_with("Closing network connections\r\n")) << cli.out;
        EXPECT_LT(cli.duration, milliseconds(20000));
        EXPECT_GT(UdpChecksumErrors() - errorsBefore, 0) << "no corrupt datagram reached the host: the test proves nothing";
    }
}

}  // namespace
