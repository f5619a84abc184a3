// End to end: the update run against the simulated boot loader (quorvel-lab) and against
// independent TFTP clients, in network namespaces joined by veth; and quorvel-cli update.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/test_network.h"
#include "tests/update/stop_watchdog.h"
#include "tests/update/update_test_support.h"
#include "update/update_run_with_options.h"
#include "update/wide_text.h"

using namespace updatetest;
using std::chrono::milliseconds;
namespace fs = std::filesystem;
using testnet::ReadFile;
using testnet::Sha256Of;
using testnet::ProcessResult;
using testnet::RunProgram;

namespace {

// HOST and INSTRUMENT are the two ends of the veth link made in SetUp, so these addresses must
// stay equal to the addresses given there.
const net::Ipv4Address HOST = net::MakeAddress(10, 23, 0, 1);
const net::Ipv4Address INSTRUMENT = net::MakeAddress(10, 23, 0, 10);
// The lab and CLI output is matched against this exact text, including the dashes; the runs that
// pass TEST_MAC are checked against the same text in the lab report.
const char* const MAC_TEXT = "02-11-22-33-44-55";
// No end-to-end update here needs more than a few seconds; past this the test gives up.
constexpr milliseconds RUN_LIMIT{60000};



// Each test gets its own network namespace, one veth link and a fresh temporary directory;
// TearDown removes them again.
class LabTest : public testing::Test {
protected:
    void SetUp() override {
        // The private network has to be entered before the link is created, so that the test
        // interfaces and ports never touch the host's own network.
        testnet::EnterPrivateNetwork();
        network = std::make_unique<testnet::TestNetwork>(
            std::vector<testnet::Link>{{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24"}}});
        // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/qv-update-lab-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    // The network is released before the directory is removed, and the stop flag is cleared so
    // that a stop requested in one test cannot end the next test's update at once.
    void TearDown() override {
        network.reset();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        g_stopUpdate = 0;
    }

    // Writes size bytes of PatternImage under the test directory; size 0 gives an empty file,
    // which the cases below use on purpose.
    fs::path WriteImage(const std::string& name, std::size_t size) {
        const fs::path path = directory / name;
        const auto image = PatternImage(size);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.get()),
                                                    static_cast<std::streamsize>(size));
        return path;
    }

    // Runs an update of image to the instrument at 10.23.0.10, bounded by RUN_LIMIT.
    int Update(const fs::path& image, UpdateRunReport& report) {
        // The watchdog only acts after RUN_LIMIT, so a hung update fails this test instead of
        // blocking the whole suite.
        updatetest::StopWatchdog watchdog(RUN_LIMIT);
        // The update call takes a wide path, so the UTF-8 path is converted first, and the local
        // string stays alive for the whole call.
        const std::wstring path = FromUtf8(image.string());
        // Recorder::Log and Recorder::Progress receive &recorder as their context, so the log
        // lines and progress values end up in recorder.lines and recorder.progress.
        const int result = RunFirmwareUpdateWithOptions({}, TEST_MAC, HOST, INSTRUMENT, path.c_str(), Recorder::Log,
                                                        Recorder::Progress, &recorder, &report);
        EXPECT_FALSE(watchdog.Fired()) << "the update did not end by itself";
        return result;
    }

    std::unique_ptr<testnet::TestNetwork> network;
    fs::path directory;
    Recorder recorder;
};

std::string InstrumentLine(const std::string& fields) {
    return std::string("instrument address=10.23.0.10 mac=") + MAC_TEXT + " " + fields + "\n";
}

}  // namespace

TEST_F(LabTest, UpdatesReachTheSimulatedBootLoaderByteExact) {
    struct Case {
        const char* fields;  // boot loader kind and faults
        std::size_t imageSize;
    };
    // The sizes cover the TFTP edge cases. 200123 bytes ends with a short block. 0 bytes sends a
    // single empty block. 1536 bytes is an exact multiple of 512, so three full blocks must be
    // followed by an empty one.
    const Case cases[] = {
        {"bootloader=stellaris", 200123},
        {"bootloader=tiva", 0},
        {"bootloader=stellaris", 512 * 3},
        // Lost and repeated packets: the server repeats its block after two quiet waits,
        // and ignores the duplicate ACK.
        {"bootloader=tiva drop=bootp:1,ack:3,rrq:1 duplicate=ack:5", 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fields << ", " << c.imageSize << " bytes");
        // The recorder is reset for each case, so the checks on progress and on the last log line
        // see only this case's update.
        recorder = Recorder{};
        // With --exit-after-updates 1 the lab exits after one update, which is what lets WaitExit
        // below return 0.
        const auto lab = network->StartLab(InstrumentLine(c.fields), {"--exit-after-updates", "1"});
        ASSERT_TRUE(lab->WaitReady());
        const fs::path image = WriteImage("fw.bin", c.imageSize);

        UpdateRunReport report;
        EXPECT_EQ(Update(image, report), 0);
        EXPECT_TRUE(report.Completed());
        ASSERT_FALSE(recorder.progress.empty());
        EXPECT_EQ(recorder.progress.back(), 100u);
        EXPECT_EQ(recorder.lines.back(), L"Closing network connections\r\n");

        EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
        const std::string labReport = lab->Report();
        EXPECT_NE(labReport.find("bootp-reply mac=02-11-22-33-44-55 yiaddr=10.23.0.10 siaddr=10.23.0.1 "
                                 "file=firmware.bin from=10.23.0.1:67"),
                  std::string::npos)
            << labReport;
        // The lab reports the size and SHA-256 of what it received, so a match proves the transfer
        // was byte exact and not merely complete.
        const std::string done = "tftp-done mac=02-11-22-33-44-55 size=" + std::to_string(c.imageSize) +
                                  " sha256=" + Sha256Of(image);
        EXPECT_NE(labReport.find(done), std::string::npos) << labReport;
    }
}

// No lab runs in this test. Instead a third-party client inside the lab namespace reads
// firmware.bin from the server at 10.23.0.1.
TEST_F(LabTest, IndependentTftpClientsFetchTheImageByteExact) {
    struct Case {
        const char* client;
        std::string command;  // %OUT% stands for the output file
        std::size_t imageSize;
    };
    const Case cases[] = {
        {"curl", "curl -s --max-time 30 -o '%OUT%' tftp://10.23.0.1/firmware.bin", 150001},
        {"tftp-hpa", "tftp 10.23.0.1 -m binary -c get firmware.bin '%OUT%'", 512 * 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        const fs::path image = WriteImage("served.bin", c.imageSize);
        const fs::path fetched = directory / (std::string("fetched-") + c.client);
        std::string command = c.command;
        // The 5 is the length of "%OUT%"; only its first occurrence is replaced.
        command.replace(command.find("%OUT%"), 5, fetched.string());

        UpdateRunReport report;
        int result = -1;
        // Update blocks while it serves, so it runs on its own thread while this thread runs the
        // client. result and report are read only after join.
        std::thread server([&] { result = Update(image, report); });
        const int clientStatus = network->RunInLab(command);
        // If the client failed, the server would otherwise wait for a transfer that never comes;
        // the stop flag ends it early, and it is cleared again after join.
        if (clientStatus != 0) g_stopUpdate = 1;
        server.join();
        g_stopUpdate = 0;

        EXPECT_EQ(clientStatus, 0);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(report.Completed());
        EXPECT_EQ(ReadFile(fetched), ReadFile(image));
    }
}

namespace {

}  // namespace

TEST_F(LabTest, CliUpdatesOneMebibyteImageByteExact) {
    const auto lab = network->StartLab(InstrumentLine("bootloader=stellaris"), {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    // The size is 1 << 20 = 1048576 bytes, which is 2048 full 512-byte blocks plus the final empty
    // block. That gives the 2049 blocks expected in the summary.
    const fs::path image = WriteImage("one-mebibyte.bin", 1 << 20);
    const ProcessResult cli =
        RunProgram({testnet::ProgramPath("quorvel-cli"), "update", "--mac", MAC_TEXT, "--interface", "10.23.0.1",
                    "--device", "10.23.0.10", "--quiet", image.string()},
                   directory / "cli-output", RUN_LIMIT);
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    // Quiet into a file: no bar and no log, only the summary.
    EXPECT_EQ(cli.output.find('\r'), std::string::npos) << cli.output;
    // rfind with start position 0 only matches at position 0, so this checks that the output
    // begins with the summary.
    EXPECT_EQ(cli.output.rfind("quorvel-cli update: 10.23.0.10 (02-11-22-33-44-55): completed: 1048576 bytes in 2049 "
                               "blocks, ", 0), 0u) << cli.output;
    EXPECT_NE(cli.output.find(", SHA-256 " + Sha256Of(image) + "\n"), std::string::npos) << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    EXPECT_EQ(ReadFile(fs::path(lab->WorkDirectory()) / "received-02-11-22-33-44-55.bin"), ReadFile(image));
    EXPECT_NE(lab->Report().find("sha256=" + Sha256Of(image)), std::string::npos);
    // The duration is kept as a test property and printed, so that the speed of a 1 MiB update can
    // be followed across runs.
    RecordProperty("one_mebibyte_update_ms", static_cast<int>(cli.duration.count()));
    std::cout << "quorvel-cli update of 1 MiB took " << cli.duration.count() << " ms\n";
}

TEST_F(LabTest, CliFindsTheInstrumentBySweepAndPrintsTheLog) {
    const auto lab = network->StartLab(InstrumentLine("bootloader=tiva"), {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    const fs::path image = WriteImage("fw.bin", 3000);
    // Neither --mac nor --interface is given, yet the summary names the instrument's MAC, so the
    // CLI must have found the instrument by itself.
    const ProcessResult cli = RunProgram(
        {testnet::ProgramPath("quorvel-cli"), "update", "--device", "10.23.0.10", image.string()},
        directory / "cli-output", RUN_LIMIT);
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_NE(cli.output.find("Reading file (" + image.string() + ") to be downloaded\r\n"), std::string::npos)
        << cli.output;
    EXPECT_NE(cli.output.find("... Reading TFTP packet\n... Verifying TFTP RRQ request\r\n"), std::string::npos);
    // 3000 bytes are five full blocks plus one block of 440 bytes, so block 6 is the last block,
    // matching "6 blocks" below.
    EXPECT_NE(cli.output.find("... Sending TFTP data packet (Block 6)\r\n"), std::string::npos);
    EXPECT_NE(cli.output.find("... Verify TFTP packet is ACK\r\nClosing network connections\r\n"
                              "quorvel-cli update: 10.23.0.10 (02-11-22-33-44-55): completed: 3000 bytes in 6 blocks"),
              std::string::npos)
        << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    EXPECT_EQ(ReadFile(fs::path(lab->WorkDirectory()) / "received-02-11-22-33-44-55.bin"), ReadFile(image));
}

TEST_F(LabTest, CliStopsCleanlyOnEveryStopSignalInEveryState) {
    const fs::path image = WriteImage("fw.bin", 200 * 1024);
    const std::string cliPath = testnet::ProgramPath("quorvel-cli");
    const std::vector<std::string> fullArguments = {cliPath,       "update",   "--mac",      MAC_TEXT, "--interface",
                                                    "10.23.0.1",   "--device", "10.23.0.10", image.string()};
    struct Case {
        const char* state;
        // Only with a boot loader does a transfer start; without one the CLI stays in its search
        // or waking state.
        bool loader;  // a boot loader answers (20 ms per block: the transfer lasts seconds)
        std::vector<std::string> args;
        int signal;
        milliseconds after;
        const char* mustShow;  // a text of the output that tells the state was reached
        const char* lastWords;
    };
    // 200 KiB are 400 full blocks plus an empty one, so at 20 ms per ACK the transfer lasts about
    // 8 s, and a signal after 1.5 s lands well inside it.
    const Case cases[] = {
        // Nothing answers the search: it would wait its 5 s of quiet, then exit 6.
        {"search", false, {cliPath, "update", "--device", "10.23.0.10", image.string()}, SIGINT, milliseconds(700),
         "", "stopped during the search\n"},
        {"search", false, {cliPath, "discover"}, SIGTERM, milliseconds(700), "", "quorvel-cli discover: stopped\n"},
        {"waking", false, fullArguments, SIGTERM, milliseconds(1200), "... Resending \"Magic\" packet.\r\n",
         "Closing network connections\r\n"},
        {"waking", false, fullArguments, SIGHUP, milliseconds(1200), "... Resending \"Magic\" packet.\r\n",
         "Closing network connections\r\n"},
        {"transfer", true, fullArguments, SIGINT, milliseconds(1500), "... Sending TFTP data packet (Block 2)\r\n",
         "Closing network connections\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.args[1] + " signal " + std::to_string(c.signal));
        std::unique_ptr<testnet::LabProcess> lab;
        if (c.loader) {
            // This lab has no --exit-after-updates and its ACKs are delayed; the transfer is meant
            // to be cut short by the signal.
            lab = network->StartLab(InstrumentLine("bootloader=stellaris ack-delay-ms=20"));
            ASSERT_TRUE(lab->WaitReady());
        }
        const ProcessResult stopped =
            RunProgram(c.args, directory / "cli-output", RUN_LIMIT, {c.signal, c.after, ""});
        // 128 plus the signal number is the usual shell status for a process ended by that signal.
        EXPECT_EQ(stopped.exitCode, 128 + c.signal) << stopped.output;
        // An empty mustShow is found at position 0, so the search cases check only lastWords.
        EXPECT_NE(stopped.output.find(c.mustShow), std::string::npos) << stopped.output;
        EXPECT_NE(stopped.output.find(c.lastWords), std::string::npos) << stopped.output;
        if (lab) {
            EXPECT_EQ(lab->Report().find("tftp-done"), std::string::npos) << "the stop came too late";
        }
        // Every socket was closed: the ports are free again.
        EXPECT_TRUE(BoundSocket(HOST, 67).IsOpen());
        EXPECT_TRUE(BoundSocket(HOST, 69).IsOpen());
        std::cout << c.state << ", " << c.args[1] << ", signal " << c.signal << ": ended "
                  << (stopped.duration - c.after).count() << " ms after the signal\n";
    }
}

TEST_F(LabTest, CliFinishesTheUpdateWhenTheReaderOfItsLogGoesAway) {
    const auto lab = network->StartLab(InstrumentLine("bootloader=stellaris"), {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    const fs::path image = WriteImage("fw.bin", 512 * 1024);
    // head reads three lines and exits; every later write of the log meets a closed pipe.
    const std::string script = "\"$0\" update --mac " + std::string(MAC_TEXT) +
                               " --interface 10.23.0.1 --device 10.23.0.10 \"$1\" | head -n 3; "
                               "exit ${PIPESTATUS[0]}";
    const ProcessResult cli = RunProgram({"/bin/bash", "-c", script, testnet::ProgramPath("quorvel-cli"), image.string()},
                                         directory / "cli-output", RUN_LIMIT);
    // The CLI must keep updating after its log pipe closes: exit 0, a lab hash that matches, and
    // port 67 free again.
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    EXPECT_NE(lab->Report().find("sha256=" + Sha256Of(image)), std::string::npos) << lab->Report();
    EXPECT_TRUE(BoundSocket(HOST, 67).IsOpen());
}

TEST_F(LabTest, CliRejectsBadArguments) {
    const std::string cliPath = testnet::ProgramPath("quorvel-cli");
    // The lists are, in order: no device or image; no image; --mac without --interface; a MAC with
    // five groups; an address octet above 255; a --speed of 9; and two images.
    const std::vector<std::vector<std::string>> badArguments = {
        {"update"},
        {"update", "--device", "10.23.0.10"},
        {"update", "--mac", MAC_TEXT, "--device", "10.23.0.10", "fw.bin"},
        {"update", "--mac", "02-11-22-33-44", "--interface", "10.23.0.1", "--device", "10.23.0.10", "fw.bin"},
        {"update", "--device", "10.23.0.300", "fw.bin"},
        {"update", "--device", "10.23.0.10", "--speed", "9", "fw.bin"},
        {"update", "--device", "10.23.0.10", "a.bin", "b.bin"},
    };
    for (auto args : badArguments) {
        args.insert(args.begin(), cliPath);
        const ProcessResult bad = RunProgram(args, directory / "cli-output", milliseconds(10000));
        // Every rejected argument list must give exit code 64 together with the help hint.
        EXPECT_EQ(bad.exitCode, 64) << bad.output;
        EXPECT_NE(bad.output.find("\nTry 'quorvel-cli update --help'.\n"), std::string::npos) << bad.output;
    }
}
