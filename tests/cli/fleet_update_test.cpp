// quorvel-cli update with several instruments at once, end to end against the simulator:
// every instrument byte-exact whatever happens to the others, a fault kept to its own
// instrument, a stop that ends them all, two interfaces in one command, and one image
// read once whatever becomes of the file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/test_network.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testnet::ProcessResult;

namespace {

// Upper bound handed to RunProgram for every quorvel-cli run in these tests, 60 s, including the
// 256-instrument run.
constexpr milliseconds RUN_LIMIT{60000};

// One simulator instrument: address and mac become the first two fields, and fields is copied
// verbatim after them (boot loader kind and fault options such as drop=, duplicate=, reorder=,
// ack-delay-ms=).
struct Instrument {
    std::string address;
    std::string mac;
    std::string fields;
};

std::string Config(const std::vector<Instrument>& instruments) {
    std::string text;
    for (const Instrument& each : instruments)
        text += "instrument address=" + each.address + " mac=" + each.mac + " " + each.fields + "\n";
    return text;
}

// Plain substring test behind every output and report check; an empty part always matches.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Puts index as the last MAC byte in two upper-case hex digits: Mac(0x1A) gives
// "02-11-22-33-44-1A". Indices above 0xFF print more than two digits.
std::string Mac(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "02-11-22-33-44-%02X", index);
    return text;
}

// Start must run before anything else in a test: it creates the network, the directory and the
// image that Cli, Delivered and TearDown use.
class FleetUpdate : public testing::Test {
protected:
    // The private network is entered before the links are built. The image is 30000 deterministic
    // bytes, and its SHA-256 is kept for Delivered. If mkdtemp fails, ASSERT_NE returns from Start
    // with directory still empty.
    void Start(const std::vector<testnet::Link>& links) {
        testnet::EnterPrivateNetwork();
        network = std::make_unique<testnet::TestNetwork>(links);
        char pattern[] = "/tmp/qv-fleet-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        image = directory / "fw.bin";
        std::string bytes(30000, '\0');
        // Byte i is (i*13 + i/512) cut to a char. For i = 600 that is 7800 + 1 = 7801, and 7801
        // mod 256 = 121. The i/512 term keeps the pattern from repeating every 256 bytes.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 512);
        std::ofstream(image, std::ios::binary) << bytes;
        // The ofstream temporary is destroyed at the end of the previous statement, so the file is
        // flushed and closed before it is hashed.
        imageDigest = testnet::Sha256Of(image);
    }
    // The network is torn down before the directory is removed. The error_code overload keeps a
    // failed removal from throwing, and an empty directory means Start never got that far.
    void TearDown() override {
        network.reset();
        std::error_code ignored;
        if (!directory.empty()) fs::remove_all(directory, ignored);
    }

    // Every run is "quorvel-cli update <args> <image>", so the image is always the last argument.
    // Output is captured in a file inside the test directory.
    ProcessResult Cli(std::vector<std::string> args, const testnet::ProgramInput& input = {}) {
        args.insert(args.begin(), {testnet::ProgramPath("quorvel-cli"), "update"});
        args.push_back(image.string());
        return testnet::RunProgram(args, directory / "cli-output", RUN_LIMIT, input);
    }

    // The simulator's line for a completed transfer of the image to mac.
    std::string Delivered(const std::string& mac) const {
        // The size must match the 30000 bytes written by Start. With 512-byte blocks that is 58
        // full blocks and one of 304 bytes, hence the "59 blocks" checked below.
        return "tftp-done mac=" + mac + " size=30000 sha256=" + imageDigest;
    }

    std::unique_ptr<testnet::TestNetwork> network;
    fs::path directory;
    fs::path image;
    std::string imageDigest;
};

const testnet::Link RACK{"vh23", {"10.23.0.1/24"}, "vl23",
                         {"10.23.0.10/24", "10.23.0.11/24", "10.23.0.12/24", "10.23.0.13/24", "10.23.0.14/24",
                          "10.23.0.15/24"}};

}  // namespace

// Each of the six instruments has a different fault: dropped, duplicated or reordered packets, or
// delayed acks. --exit-after-updates 6 makes the lab exit with 0 only after all six transfers.
TEST_F(FleetUpdate, EveryInstrumentByteExactWithLossesAndDuplicatesOnSome) {
    Start({RACK});
    const std::vector<Instrument> rack = {
        {"10.23.0.10", Mac(0x10), "bootloader=stellaris"},
        {"10.23.0.11", Mac(0x11), "bootloader=tiva drop=bootp:1,rrq:1,ack:3,ack:7 timeout-ms=200"},
        {"10.23.0.12", Mac(0x12), "bootloader=stellaris duplicate=rrq:1,ack:2,ack:5"},
        {"10.23.0.13", Mac(0x13), "bootloader=tiva duplicate-percent=30 timeout-ms=200"},
        {"10.23.0.14", Mac(0x14), "bootloader=stellaris reorder=1 timeout-ms=200"},
        {"10.23.0.15", Mac(0x15), "bootloader=tiva ack-delay-ms=5"},
    };
    const auto lab = network->StartLab(Config(rack), {"--exit-after-updates", "6"});
    ASSERT_TRUE(lab->WaitReady());
    std::vector<std::string> args = {"--quiet"};
    // One --device per instrument, in the same order as the rack.
    for (const Instrument& each : rack) args.insert(args.end(), {"--device", each.address});
    const ProcessResult cli = Cli(args);
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(15000)), 0);
    const std::string report = lab->Report();
    for (const Instrument& each : rack) {
        EXPECT_TRUE(Contains(report, Delivered(each.mac))) << each.address << "\n" << report;
        // 30000 bytes in 512-byte blocks gives 59 blocks, expected for every instrument whatever
        // faults it had.
        EXPECT_TRUE(Contains(cli.output, each.address + " (" + each.mac + "): completed: 30000 bytes in 59 blocks"))
            << cli.output;
    }
}

// The middle instrument never requests its address, so only the wake timeout of 1.5 s ends it. The
// lab waits for just the other two updates.
TEST_F(FleetUpdate, ASilentInstrumentEndsAloneByItsWakeLimit) {
    Start({RACK});
    // 10.23.0.12 answers the search but has no boot loader: nobody asks for its address.
    const std::vector<Instrument> rack = {{"10.23.0.10", Mac(0x10), "bootloader=stellaris ack-delay-ms=10"},
                                          {"10.23.0.12", Mac(0x12), ""},
                                          {"10.23.0.11", Mac(0x11), "bootloader=tiva ack-delay-ms=10"}};
    const auto lab = network->StartLab(Config(rack), {"--exit-after-updates", "2"});
    ASSERT_TRUE(lab->WaitReady());
    const ProcessResult cli = Cli({"--quiet", "--wake-timeout", "1.5", "--device", "10.23.0.10", "--device",
                                   "10.23.0.12", "--device", "10.23.0.11"});
    // Exit 7 is the run's result when one instrument timed out, while both neighbours are still
    // delivered in full.
    EXPECT_EQ(cli.exitCode, 7) << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(15000)), 0);
    const std::string report = lab->Report();
    EXPECT_TRUE(Contains(report, Delivered(Mac(0x10)))) << report;
    EXPECT_TRUE(Contains(report, Delivered(Mac(0x11)))) << report;
    EXPECT_TRUE(Contains(cli.output, "10.23.0.12 (02-11-22-33-44-12): the boot loader never asked for its address"))
        << cli.output;
    // The second check requires the wake-timeout result name on the line that starts with the
    // address and MAC.
    EXPECT_TRUE(Contains(cli.output, "10.23.0.12 (02-11-22-33-44-12)    wake-timeout")) << cli.output;
}

// At 30 ms per ack, one transfer takes about 59 × 30 ms ≈ 1.77 s, so a SIGINT sent at 1.5 s lands
// before any transfer can finish. The lab gets no --exit-after-updates because none is expected to
// complete.
TEST_F(FleetUpdate, AStopEndsEveryInstrumentThroughItsNormalEnding) {
    Start({RACK});
    // About 60 blocks of 30 ms each: the stop comes in the middle of every transfer.
    std::vector<Instrument> rack;
    for (int i = 0; i < 4; ++i)
        rack.push_back({"10.23.0.1" + std::to_string(i), Mac(0x10 + i), "bootloader=stellaris ack-delay-ms=30"});
    const auto lab = network->StartLab(Config(rack));
    ASSERT_TRUE(lab->WaitReady());
    std::vector<std::string> args;
    for (const Instrument& each : rack) args.insert(args.end(), {"--device", each.address});
    // The input sends SIGINT 1.5 s after start and writes nothing to standard input. Exit 130 is
    // 128 + SIGINT (2).
    const ProcessResult cli = Cli(args, {SIGINT, milliseconds(1500), ""});
    EXPECT_EQ(cli.exitCode, 130) << cli.output;
    for (const Instrument& each : rack) {
        // The run is not --quiet, so each instrument prints its own closing line, matched here
        // with its exact "\r\n" ending.
        EXPECT_TRUE(Contains(cli.output, each.address + ": Closing network connections\r\n")) << cli.output;
        EXPECT_TRUE(Contains(cli.output, each.address + " (" + each.mac + "): stopped by SIGINT (Ctrl-C) at block "))
            << cli.output;
        // What the instrument is left with, and how to finish it.
        EXPECT_TRUE(Contains(cli.output, "its boot loader has no complete image and keeps asking for one: run the "
                                         "same command again to finish it (with --mac " + each.mac))
            << cli.output;
    }
    // No instrument may have completed a transfer.
    EXPECT_FALSE(Contains(lab->Report(), "tftp-done")) << lab->Report();
}

// Two links, each its own /24 with one instrument. The JSON interface field must name the host
// address of the link each instrument was reached on.
TEST_F(FleetUpdate, InstrumentsOnTwoInterfacesInOneCommand) {
    Start({{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24"}},
           {"vh24", {"10.24.0.1/24"}, "vl24", {"10.24.0.10/24"}}});
    const std::vector<Instrument> rack = {{"10.23.0.10", Mac(0x10), "bootloader=stellaris"},
                                          {"10.24.0.10", Mac(0x20), "bootloader=tiva"}};
    const auto lab = network->StartLab(Config(rack), {"--exit-after-updates", "2"});
    ASSERT_TRUE(lab->WaitReady());
    const ProcessResult cli = Cli({"--json", "--device", "10.23.0.10", "--device", "10.24.0.10"});
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(15000)), 0);
    EXPECT_TRUE(Contains(lab->Report(), Delivered(Mac(0x10)))) << lab->Report();
    EXPECT_TRUE(Contains(lab->Report(), Delivered(Mac(0x20)))) << lab->Report();
    EXPECT_TRUE(Contains(cli.output, "\"device\": \"10.23.0.10\", \"mac\": \"02-11-22-33-44-10\", \"interface\": "
                                     "\"10.23.0.1\", \"result\": \"completed\""))
        << cli.output;
    EXPECT_TRUE(Contains(cli.output, "\"device\": \"10.24.0.10\", \"mac\": \"02-11-22-33-44-20\", \"interface\": "
                                     "\"10.24.0.1\", \"result\": \"completed\""))
        << cli.output;
}

// --jobs 1 serves the two instruments one after the other. At 20 ms per ack the first takes about
// 59 × 20 ms ≈ 1.2 s, so both file changes, at 600 ms and 900 ms, happen while it is being served.
// The command runs on another thread so this thread can change the file.
TEST_F(FleetUpdate, AFileChangedDuringABatchChangesNothingServed) {
    Start({RACK});
    // One after the other, each about 1.2 s: the file is replaced, then emptied, while the
    // first is served; the second gets the bytes read at the start all the same.
    const std::vector<Instrument> rack = {{"10.23.0.10", Mac(0x10), "bootloader=stellaris ack-delay-ms=20"},
                                          {"10.23.0.11", Mac(0x11), "bootloader=tiva ack-delay-ms=20"}};
    const auto lab = network->StartLab(Config(rack), {"--exit-after-updates", "2"});
    ASSERT_TRUE(lab->WaitReady());
    auto run = std::async(std::launch::async,
                          [&] { return Cli({"--quiet", "--jobs", "1", "--device", "10.23.0.10", "--device", "10.23.0.11"}); });
    std::this_thread::sleep_for(milliseconds(600));
    // The replacement keeps the 30000-byte length, so only the content, not the size, differs from
    // the original.
    std::ofstream(image, std::ios::binary | std::ios::trunc) << std::string(30000, 'X');
    std::this_thread::sleep_for(milliseconds(300));
    // The file is then cut to zero bytes before the second instrument's turn.
    fs::resize_file(image, 0);
    const ProcessResult cli = run.get();
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(15000)), 0);
    EXPECT_TRUE(Contains(lab->Report(), Delivered(Mac(0x10)))) << lab->Report();
    EXPECT_TRUE(Contains(lab->Report(), Delivered(Mac(0x11)))) << lab->Report();
    EXPECT_TRUE(Contains(cli.output, "completed: 30000 bytes in 59 blocks, ")) << cli.output;
    // The reported digest must be the one of the original bytes taken in Start.
    EXPECT_TRUE(Contains(cli.output, "SHA-256 " + imageDigest)) << cli.output;
}

// 256 instruments on one /16 behind 10.23.0.1. The soft descriptor limit is set to 256 before the
// command runs.
TEST_F(FleetUpdate, AFullDeviceTableAtOnceWithTheUsualDescriptorLimit) {
    // 256 instruments: a data socket each, more than a soft limit of 256 descriptors lets
    // the command open, so it raises its own limit.
    testnet::Link rack{"vh23", {"10.23.0.1/16"}, "vl23", {}};
    std::vector<Instrument> instruments;
    for (int i = 0; i < 256; ++i) {
        const std::string address = "10.23." + std::to_string(1 + i / 200) + "." + std::to_string(10 + i % 200);
        rack.labAddresses.push_back(address + "/16");
        char mac[32];
        // i/256 is 0 for every i here, so the MACs run from 02-11-22-33-00-00 to
        // 02-11-22-33-00-FF.
        std::snprintf(mac, sizeof mac, "02-11-22-33-%02X-%02X", i / 256, i % 256);
        instruments.push_back({address, mac, i % 2 == 0 ? "bootloader=stellaris" : "bootloader=tiva"});
    }
    // Start comes after the loop because the link must hold all 256 lab addresses when the network
    // is built.
    Start({rack});
    const auto lab = network->StartLab(Config(instruments), {"--exit-after-updates", "256"});
    // Twenty seconds are allowed for the lab to come up with 256 addresses.
    ASSERT_TRUE(lab->WaitReady(milliseconds(20000)));
    // ulimit -Sn lowers only the soft limit, and exec makes quorvel-cli itself inherit it. --all
    // --yes updates every instrument found without asking.
    const ProcessResult cli = testnet::RunProgram(
        {"/bin/sh", "-c",
         "ulimit -Sn 256 && exec " + testnet::ProgramPath("quorvel-cli") + " update --quiet --all --yes " +
             image.string()},
        directory / "cli-output", RUN_LIMIT);
    // Only the first 4000 characters of output are printed on failure.
    EXPECT_EQ(cli.exitCode, 0) << cli.output.substr(0, 4000);
    EXPECT_EQ(lab->WaitExit(milliseconds(30000)), 0);
    const std::string report = lab->Report();
    for (const Instrument& each : instruments) EXPECT_TRUE(Contains(report, Delivered(each.mac))) << each.address;
}
