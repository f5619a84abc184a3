// An instrument's reboot after an update, seen from the workstation: its discovery replies
// stop for reboot-ms and come back with the version the update brought.

#include <gtest/gtest.h>

#include "tests/lab/boot_server.h"
#include "tests/lab/lab_support.h"
#include "tests/lab/raw_udp.h"

namespace labtest {
namespace {

using namespace std::chrono_literals;

const Bytes DISCOVERY_REQUEST = {0xFF, 0x04, 0x02, 0xFB};
constexpr std::size_t REPLY_VERSION_OFFSET = 15;  // 32 bits, little-endian

// Asks every instrument by broadcast: the version in the reply that arrives within limit.
std::optional<std::uint32_t> AskVersion(RawUdp& finder, std::chrono::milliseconds limit) {
    finder.Send(DISCOVERY_REQUEST, "255.255.255.255", 23);
    const auto reply = finder.Receive(limit);
    if (!reply || reply->size() < REPLY_VERSION_OFFSET + 4) return std::nullopt;
    std::uint32_t version = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        version |= std::uint32_t{(*reply)[REPLY_VERSION_OFFSET + i]} << (8 * i);
    }
    return version;
}

// Wakes the instrument and either serves it a one-block image (true once it is acknowledged)
// or answers its read request with an ERROR (true once that is sent).
bool Update(BootServer& server, bool complete) {
    Source client;
    if (!StartTransfer(server, client)) return false;
    RawUdp data(HOST, 0);
    if (!complete) return data.Send({0, 5, 0, 1, 'n', 'o', 0}, client.address, client.port);
    const Bytes image(100, 0x42);
    data.Send(DataPacket(1, image, 0, image.size()), client.address, client.port);
    return data.Receive(5000ms) == Ack(1);
}

const char* const LINE_START = "instrument address=10.23.0.10 bootloader=tiva version=0x00020005 mac=";

struct RebootCase {
    const char* name;
    const char* fields;
    bool updateCompletes;
    const char* rebootingLine;  // nullptr: no reboot at all
    const char* rebootedLine;
    bool silentWhileRebooting;
    std::uint32_t versionAfter;  // in the replies once it answers again
};

TEST(Reboot, AfterAnUpdateRepliesPauseAndThenCarryTheNewVersion) {
    testnet::TestNetwork network({OneLink()});
    const std::vector<RebootCase> cases = {
        {"new version after a reboot", "version-after=0x00030001 reboot-ms=3000", true,
         "rebooting mac=02-11-22-33-44-55 ms=3000", "rebooted mac=02-11-22-33-44-55 version=0x00030001",
         true, 0x00030001},
        {"defaults: the same version, no pause", "", true, "rebooting mac=02-11-22-33-44-55 ms=0",
         "rebooted mac=02-11-22-33-44-55 version=0x00020005", false, 0x00020005},
        {"a failed update changes nothing", "version-after=0x00030001 reboot-ms=3000", false, nullptr,
         nullptr, false, 0x00020005},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto lab = network.StartLab(std::string(LINE_START) + MAC_TEXT + " " + testCase.fields + "\n");
        ASSERT_TRUE(lab->WaitReady());
        RawUdp finder(HOST, 0);
        BootServer server;
        ASSERT_TRUE(finder.IsBound() && server.bootp.IsBound() && server.tftp.IsBound());
        EXPECT_EQ(AskVersion(finder, 5000ms), 0x00020005u);

        ASSERT_TRUE(Update(server, testCase.updateCompletes));
        WaitForReport(*lab, testCase.rebootingLine ? testCase.rebootingLine : "tftp-failed");
        if (testCase.silentWhileRebooting) {
            EXPECT_FALSE(AskVersion(finder, 500ms).has_value());
            // Heard, not lost: the request is reported between the two reboot lines.
            const std::string report = WaitForReport(*lab, testCase.rebootedLine, 15000ms);
            const auto heard = report.find("discovery-request", report.find(testCase.rebootingLine));
            EXPECT_LT(heard, report.find(testCase.rebootedLine)) << report;
        }
        if (testCase.rebootedLine) WaitForReport(*lab, testCase.rebootedLine, 15000ms);
        EXPECT_EQ(AskVersion(finder, 5000ms), testCase.versionAfter);

        const std::string report = lab->Report();
        if (testCase.rebootingLine) {
            const auto rebooting = report.find(testCase.rebootingLine);
            EXPECT_LT(report.find("tftp-done"), rebooting) << report;
            EXPECT_LT(rebooting, report.find(testCase.rebootedLine)) << report;
        } else {
            EXPECT_EQ(report.find("reboot"), std::string::npos) << report;
        }
    }
}

TEST(Reboot, AReplyStillWaitingForItsDelayIsLostInTheReboot) {
    testnet::TestNetwork network({OneLink()});
    // The reply is due 2 s after the request, the short reboot has ended long before.
    auto lab = network.StartLab(std::string(LINE_START) + MAC_TEXT + " delay-ms=2000 reboot-ms=200\n");
    ASSERT_TRUE(lab->WaitReady());
    RawUdp finder(HOST, 0);
    BootServer server;
    finder.Send(DISCOVERY_REQUEST, "255.255.255.255", 23);
    ASSERT_TRUE(Update(server, true));
    WaitForReport(*lab, "rebooted mac=02-11-22-33-44-55");
    EXPECT_FALSE(finder.Receive(3000ms).has_value());
    EXPECT_EQ(CountOccurrences(lab->Report(), "discovery-reply"), 0u);
}

TEST(Reboot, ExitAfterUpdatesWaitsUntilTheRebootHasEnded) {
    testnet::TestNetwork network({OneLink()});
    auto lab = network.StartLab(std::string(LINE_START) + MAC_TEXT + " reboot-ms=300 linger-ms=0\n",
                                {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    BootServer server;
    ASSERT_TRUE(Update(server, true));
    EXPECT_EQ(lab->WaitExit(10000ms), 0);
    const std::string report = lab->Report();
    const auto rebooted = report.find("rebooted mac=02-11-22-33-44-55 version=0x00020005");
    EXPECT_NE(rebooted, std::string::npos) << report;
    EXPECT_LT(rebooted, report.find("exit updates=1")) << report;
}

}  // namespace
}  // namespace labtest
