// quorvel-cli update at the bench: its outcome line and exit code for every ending, the
// checks made before the network is touched, the command-line conventions, JSON and the
// log file, several instruments in one run, and the check after the update. End to end
// against the simulator in the test network.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/udp_socket.h"
#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/test_network.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testnet::ProcessResult;

namespace {

// Runs the real quorvel-cli program against a simulated instrument lab and checks what it prints
// and what it returns. For every test, the fixture builds a fresh test network and a temporary
// directory holding a 20000-byte firmware image, and tears both down afterwards. Cli puts the
// program path and the "update" subcommand in front of each argument list. Tests start a lab with
// StartLab and wait on WaitReady before running the program. They then compare exit codes, output
// fragments and, where needed, the lab's Report of what it received.
const char* const HOST = "10.23.0.1";
const char* const FIRST = "10.23.0.10";
const char* const SECOND = "10.23.0.11";
const char* const FIRST_MAC = "02-11-22-33-44-55";
const char* const SECOND_MAC = "02-11-22-33-44-66";
// Each program run gets at most 60 s, far above the few seconds of timeouts that the tests set.
constexpr milliseconds RUN_LIMIT{60000};

// Builds one line of the lab's configuration text with the fields appended as given, so several
// calls can be joined into one configuration, as SeveralInstrumentsAtOnce does.
std::string Instrument(const char* address, const char* mac, const std::string& fields) {
    return std::string("instrument address=") + address + " mac=" + mac + " " + fields + "\n";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UpdateCommand : public testing::Test {
protected:
    void SetUp() override {
        testnet::EnterPrivateNetwork();
        network = std::make_unique<testnet::TestNetwork>(
            std::vector<testnet::Link>{{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24", "10.23.0.11/24"}}});
        // mkdtemp rewrites the six X characters in place, so afterwards pattern holds the created
        // directory's name. A failed ASSERT here ends SetUp, and the test body is skipped.
        char pattern[] = "/tmp/qv-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        image = directory / "fw.bin";
        std::string bytes(20000, '\0');
        // The value is truncated to char. Adding i/512 shifts the repeating i*7 sequence every 512
        // bytes so that stretches of the image differ: byte 0 is 0, while byte 512 is 3584+1,
        // which truncates to 1. 20000 bytes give the 40 blocks the tests expect.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 512);
        std::ofstream(image, std::ios::binary) << bytes;
    }
    void TearDown() override {
        // The network is released before the directory is removed, the reverse of SetUp's order.
        network.reset();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // args is taken by value, so inserting the program path and "update" at the front leaves the
    // caller's vector untouched. Callers append the image path last themselves.
    ProcessResult Cli(std::vector<std::string> args, const testnet::ProgramInput& input = {}) {
        args.insert(args.begin(), {testnet::ProgramPath("quorvel-cli"), "update"});
        return testnet::RunProgram(args, directory / "cli-output", RUN_LIMIT, input);
    }

    std::unique_ptr<testnet::TestNetwork> network;
    fs::path directory;
    fs::path image;
};

}  // namespace

TEST_F(UpdateCommand, EveryEndingHasItsSummaryLineAndExitCode) {
    struct Case {
        const char* name;
        std::string lab;  // the simulator's configuration; empty: no simulator
        std::vector<std::string> args;
        int holdPort;  // a port of 10.23.0.1 held by another program meanwhile, 0: none
        int exitCode;
        std::string summary;
    };
    // With --mac the program is given the instrument's hardware address and goes ahead without a
    // search answer. With no simulator, such a run reaches the wake-up wait and ends with 7. The
    // last case, without --mac, ends with 6 because nothing answers the search.
    const std::string direct = std::string("--mac=") + FIRST_MAC;
    // Summaries stop where the text starts to vary: the completed one ends after the block count,
    // and its SHA-256 is checked separately below. Exit 64 covers the --interface errors, 2 and 3
    // the BOOTP and TFTP ports, 7 and 8 the wake-up and stall timeouts.
    const Case cases[] = {
        {"completed, interface by name", Instrument(FIRST, FIRST_MAC, "bootloader=stellaris"),
         {direct, "--interface", "vh23", "--device", FIRST}, 0, 0,
         "quorvel-cli update: 10.23.0.10 (02-11-22-33-44-55): completed: 20000 bytes in 40 blocks, "},
        {"silent instrument", "", {direct, "--interface", HOST, "--device", FIRST, "--wake-timeout", "1"}, 0, 7,
         ": the boot loader never asked for its address (no BOOTP request within 1 s of the first wake-up packet)"},
        {"stalled transfer", Instrument(FIRST, FIRST_MAC, "bootloader=tiva silent-after=5 max-retries=1000"),
         {direct, "--interface", HOST, "--device", FIRST, "--stall-timeout=1.5"}, 0, 8,
         ": the transfer stalled at block 6 of 40 (no acknowledgement advanced it for 1.5 s)"},
        {"BOOTP port held", "", {direct, "--interface", HOST, "--device", FIRST}, 67, 2,
         ": the BOOTP server (UDP port 67) cannot be opened on 10.23.0.1: the port is held by another program"},
        {"TFTP port held", "", {direct, "--interface", HOST, "--device", FIRST}, 69, 3,
         ": the TFTP server (UDP port 69) cannot be opened on 10.23.0.1: the port is held by another program"},
        {"not an address of this host", "", {direct, "--interface", "10.23.0.99", "--device", FIRST}, 0, 64,
         "--interface 10.23.0.99: 10.23.0.99 is not an address of this host"},
        {"no such interface", "", {direct, "--interface", "eth9", "--device", FIRST}, 0, 64,
         "no interface named 'eth9'"},
        {"nobody answers the search", "", {"--device", FIRST}, 0, 6,
         "quorvel-cli update: 10.23.0.10: no instrument answered the search from this address"},
    };
    // Each case gets its own lab and port holder, both destroyed at the end of the iteration, so
    // no case sees another's simulator or bound port.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testnet::LabProcess> lab;
        if (!c.lab.empty()) {
            lab = network->StartLab(c.lab);
            ASSERT_TRUE(lab->WaitReady());
        }
        // Declared outside the if so that the bound socket stays open for the whole Cli run,
        // occupying port 67 or 69 on HOST until the iteration ends.
        net::UdpSocket holder;
        if (c.holdPort != 0) {
            holder = net::UdpSocket::Create();
            ASSERT_TRUE(holder.Bind(*net::ParseAddress(HOST), static_cast<std::uint16_t>(c.holdPort)));
        }
        std::vector<std::string> args = c.args;
        args.push_back(image.string());
        const ProcessResult cli = Cli(args);
        EXPECT_EQ(cli.exitCode, c.exitCode) << cli.output;
        EXPECT_TRUE(Contains(cli.output, c.summary)) << cli.output;
        // Exits 64 and 6 end before any log is written, so only the other endings are checked for
        // a summary after the last log line. The port-held cases end their log with the socket
        // failure instead of the closing line.
        if (c.exitCode != 64 && c.exitCode != 6) {
            // The summary is the last line, after the log.
            EXPECT_TRUE(Contains(cli.output, "Closing network connections\r\nquorvel-cli update: ") ||
                        Contains(cli.output, "Cannot allocate socket\r\nquorvel-cli update: "))
                << cli.output;
        }
        if (c.exitCode == 0) {
            // The completed summary ends with the SHA-256 of the file that was served, then a
            // newline.
            EXPECT_TRUE(Contains(cli.output, ", SHA-256 " + testnet::Sha256Of(image) + "\n"));
        }
    }
}

TEST_F(UpdateCommand, ImageIsCheckedBeforeTheNetworkIsTouched) {
    const fs::path empty = directory / "empty.bin";
    // Opening and closing an ofstream creates a zero-byte file.
    std::ofstream(empty).close();
    // A FIFO exists on disk but is not a regular file, which gives the third refusal below.
    ASSERT_EQ(mkfifo((directory / "pipe.bin").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {directory / "missing.bin", (directory / "missing.bin").string() + ": No such file or directory"},
        {directory, directory.string() + ": is a directory"},
        {directory / "pipe.bin", (directory / "pipe.bin").string() + ": is not a regular file"},
        {empty, empty.string() + ": the image is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Nothing answers a search here: had it run first, the exit would be 6.
        const ProcessResult cli = Cli({"--device", FIRST, c.path.string()});
        // Every image problem exits with 1, and the absence of "answered" shows that the search
        // never ran.
        EXPECT_EQ(cli.exitCode, 1) << cli.output;
        EXPECT_TRUE(Contains(cli.output, c.message)) << cli.output;
        EXPECT_FALSE(Contains(cli.output, "answered")) << cli.output;
    }

    // --allow-empty serves the empty image: one empty block.
    const auto lab = network->StartLab(Instrument(FIRST, FIRST_MAC, "bootloader=stellaris"), {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    // Neither --mac nor --interface is given, so the instrument is found by a search. The empty
    // image goes out as a single block of 0 bytes, and the summary counts 1 block.
    const ProcessResult cli = Cli({"--quiet", "--allow-empty", "--device", FIRST, empty.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "completed: 0 bytes in 1 blocks")) << cli.output;
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
}

TEST_F(UpdateCommand, CommandLineConventions) {
    const std::string file = image.string();
    // Each list breaks one rule: an option given twice (-q counts as --quiet), --device with
    // --all, --all with --mac or --interface, --mac with more than one --device, a negative or
    // non-numeric timeout, a value on a flag, --log swallowing the image path so none remains, or
    // two image paths after --.
    const std::vector<std::vector<std::string>> refused = {
        {"--device", FIRST, "--quiet", "-q", file},
        {"--device", FIRST, "--json", "--json", file},
        {"--device", FIRST, "--device", FIRST, file},
        {"--device", FIRST, "--all", file},
        {"--all", "--mac", FIRST_MAC, "--interface", HOST, file},
        {"--device", FIRST, "--device", SECOND, "--mac", FIRST_MAC, "--interface", HOST, file},
        {"--device", FIRST, "--wake-timeout", "-1", file},
        {"--device", FIRST, "--stall-timeout=soon", file},
        {"--device", FIRST, "--quiet=yes", file},
        {"--device", FIRST, "--log", file},  // an option's value, then no image
        {"--device", FIRST, "--", file, file},
    };
    for (const auto& args : refused) {
        const ProcessResult cli = Cli(args);
        // Any refused command line exits with 64, and PrintToString names the failing argument
        // list.
        EXPECT_EQ(cli.exitCode, 64) << testing::PrintToString(args) << "\n" << cli.output;
        // One line that says what is wrong, and where the usage is; not the whole usage.
        EXPECT_TRUE(Contains(cli.output, "\nTry 'quorvel-cli update --help'.\n")) << cli.output;
        EXPECT_FALSE(Contains(cli.output, "usage:")) << cli.output;
    }

    // After --, a name that starts with a dash is the image.
    const auto lab = network->StartLab(Instrument(FIRST, FIRST_MAC, "bootloader=stellaris"), {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    // Without the -- before it, the leading dash would make this name an option.
    const fs::path dashed = directory / "-dashed.bin";
    fs::copy_file(image, dashed);
    const fs::path log = directory / "full.log";
    // Mixes the --name=value form with the separate -- so that both are exercised in one accepted
    // run.
    const ProcessResult cli = Cli({"--device=" + std::string(FIRST), "--json", "--log=" + log.string(), "--",
                                   dashed.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    // --json: no log on standard output, one JSON object; the full log in the file.
    EXPECT_FALSE(Contains(cli.output, "Reading file")) << cli.output;
    // The JSON keys come in a fixed order, so the object is matched as plain text.
    EXPECT_TRUE(Contains(cli.output, "{\"device\": \"10.23.0.10\", \"mac\": \"02-11-22-33-44-55\", \"interface\": "
                                     "\"10.23.0.1\", \"result\": \"completed\", \"exitCode\": 0, "))
        << cli.output;
    EXPECT_TRUE(Contains(cli.output, "\"bytes\": 20000, \"blocks\": 40, \"blocksAcknowledged\": 40, ")) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "\"sha256\": \"" + testnet::Sha256Of(image) + "\"")) << cli.output;
    const std::string logged = testnet::ReadFile(log);
    // rfind with position 0 matches only at the start, so this asserts that the log file begins
    // with the reading line naming the dashed path.
    EXPECT_EQ(logged.rfind("Reading file (" + dashed.string() + ") to be downloaded\r\n", 0), 0u) << logged;
    EXPECT_TRUE(logged.ends_with("Closing network connections\r\n")) << logged;
}

TEST_F(UpdateCommand, SeveralInstrumentsAtOnce) {
    const std::string config = Instrument(FIRST, FIRST_MAC, "bootloader=stellaris") +
                               Instrument(SECOND, SECOND_MAC, "bootloader=tiva");
    {
        // The lab exits after two updates, which WaitExit checks once the program has finished.
        const auto lab = network->StartLab(config, {"--exit-after-updates", "2"});
        ASSERT_TRUE(lab->WaitReady());
        // The devices are listed SECOND first, and both addresses are checked whatever their
        // order.
        const ProcessResult cli = Cli({"--device", SECOND, "--device", FIRST, image.string()});
        EXPECT_EQ(cli.exitCode, 0) << cli.output;
        // Into a file, every log line headed by its instrument's address; then the table.
        for (const char* address : {FIRST, SECOND}) {
            EXPECT_TRUE(Contains(cli.output, std::string(address) + ": Starting BOOTP/TFTP Server\r\n")) << cli.output;
            EXPECT_TRUE(Contains(cli.output, std::string(address) + ": Closing network connections\r\n")) << cli.output;
        }
        // A line starting right after a newline with no address in front would be an untagged log
        // line.
        EXPECT_FALSE(Contains(cli.output, "\nWaiting for packet")) << "no line without its address";
        EXPECT_TRUE(Contains(cli.output, "instrument")) << cli.output;
        EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
        // Per MAC, the report records the size and SHA-256 of what arrived over TFTP, which must
        // match the image.
        const std::string report = lab->Report();
        for (const char* mac : {FIRST_MAC, SECOND_MAC})
            EXPECT_TRUE(Contains(report, std::string("tftp-done mac=") + mac + " size=20000 sha256=" +
                                             testnet::Sha256Of(image)))
                << report;
    }
    {
        // One of three does not answer: the others are updated, the exit is that instrument's.
        const auto lab = network->StartLab(config);
        ASSERT_TRUE(lab->WaitReady());
        const ProcessResult cli = Cli({"--quiet", "--device", FIRST, "--device", "10.23.0.12", "--device", SECOND,
                                       image.string()});
        // The exit is 6, the not-found code, even though the other two instruments completed.
        EXPECT_EQ(cli.exitCode, 6) << cli.output;
        // Rows are padded to the width of an address followed by its MAC, so the result column
        // lines up.
        EXPECT_TRUE(Contains(cli.output, "10.23.0.12                        not-found")) << cli.output;
        EXPECT_TRUE(Contains(cli.output, "10.23.0.10 (02-11-22-33-44-55)    completed")) << cli.output;
        EXPECT_TRUE(Contains(cli.output, "10.23.0.11 (02-11-22-33-44-66)    completed")) << cli.output;
    }
    {
        // --all asks first: "n" updates nothing; --yes updates every instrument found.
        const auto lab = network->StartLab(config, {"--exit-after-updates", "2"});
        ASSERT_TRUE(lab->WaitReady());
        // "n\n" is fed as standard input to answer the confirmation. Declining ends with 10, and
        // the report shows that no BOOTP request was made.
        ProcessResult cli = Cli({"--all", image.string()}, {0, milliseconds(0), "n\n"});
        EXPECT_EQ(cli.exitCode, 10) << cli.output;
        EXPECT_TRUE(Contains(cli.output, "about to update 2 instruments")) << cli.output;
        EXPECT_FALSE(Contains(lab->Report(), "bootp-request")) << lab->Report();
        // The same lab is still running. --yes skips the question, and the lab's exit after two
        // updates confirms that both instruments were updated.
        cli = Cli({"--all", "--yes", "--quiet", image.string()});
        EXPECT_EQ(cli.exitCode, 0) << cli.output;
        EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    }
}

TEST_F(UpdateCommand, WithoutPermissionTheSearchSaysSo) {
    // An unprivileged user cannot bind port 23: the message says why, not "no instrument".
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    // setpriv drops to user and group 65534 with no supplementary groups. Binding a port below
    // 1024 then fails, and the search reports that with exit 6 and this advice.
    const ProcessResult cli =
        testnet::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             testnet::ProgramPath("quorvel-cli"), "update", "--device", FIRST, image.string()},
                            directory / "cli-output", RUN_LIMIT);
    EXPECT_EQ(cli.exitCode, 6) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "permission denied; run as root, or give the program cap_net_bind_service"))
        << cli.output;
}

TEST_F(UpdateCommand, VerifySearchesAfterTheUpdateAndReportsBothVersions) {
    // Type 1 shows its version as major.minor: 1.2 before the update, 1.3 after a 2 s reboot.
    const std::string fields = "type=1 version=0x00010002 version-after=0x00010003 bootloader=stellaris";
    {
        // The instrument comes back 2 s after the update, so the search after it succeeds.
        const auto lab = network->StartLab(Instrument(FIRST, FIRST_MAC, fields + " reboot-ms=2000"));
        ASSERT_TRUE(lab->WaitReady());
        const ProcessResult cli = Cli({"--quiet", "--verify", "--json", "--device", FIRST, image.string()});
        EXPECT_EQ(cli.exitCode, 0) << cli.output;
        EXPECT_TRUE(Contains(cli.output, "quorvel-cli update: 10.23.0.10: answered again ")) << cli.output;
        EXPECT_TRUE(Contains(cli.output, " after the update; version 1.2 before, 1.3 after\n")) << cli.output;
        // versionChanged is true because 1.2 and 1.3 differ, and it is the last key of the object.
        EXPECT_TRUE(Contains(cli.output, "\"versionBefore\": \"1.2\", \"versionAfter\": \"1.3\", \"versionChanged\": true}")) << cli.output;
        // The report confirms that the simulator rebooted with the new version word.
        EXPECT_TRUE(Contains(lab->Report(), "rebooted mac=02-11-22-33-44-55 version=0x00010003")) << lab->Report();
    }
    {
        // It never comes back within the check's time: the update completed, the check did not.
        const auto lab = network->StartLab(Instrument(FIRST, FIRST_MAC, fields + " reboot-ms=60000"));
        ASSERT_TRUE(lab->WaitReady());
        const ProcessResult cli =
            Cli({"--quiet", "--verify", "--verify-timeout", "2", "--device", FIRST, image.string()});
        // 9 marks a completed update whose check failed. The summary still carries the transfer
        // result and the version seen before.
        EXPECT_EQ(cli.exitCode, 9) << cli.output;
        EXPECT_TRUE(Contains(cli.output, "completed: 20000 bytes")) << cli.output;
        EXPECT_TRUE(Contains(cli.output, "10.23.0.10: did not answer a search after the update (version before 1.2)"))
            << cli.output;
    }
}

TEST_F(UpdateCommand, ATerminalShowsOneLiveLinePerInstrument) {
    struct Case {
        const char* option;
        bool liveLine;
        bool log;
    };
    // The default shows only the live line, --quiet shows neither, and --verbose shows the log
    // instead of the live line.
    const Case cases[] = {{"", true, false}, {"--quiet", false, false}, {"--verbose", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const auto lab =
            network->StartLab(Instrument(FIRST, FIRST_MAC, "bootloader=stellaris"), {"--exit-after-updates", "1"});
        ASSERT_TRUE(lab->WaitReady());
        // script(1) gives the program a terminal of its own; everything it shows is copied out.
        const std::string command = testnet::ProgramPath("quorvel-cli") + " update " + c.option + " --device " +
                                    FIRST + " " + image.string();
        // script -qec runs the command quietly under a pseudo-terminal and passes back its exit
        // code. /dev/null discards the typescript file, and the output is captured from script's
        // standard output.
        const ProcessResult cli = testnet::RunProgram({"/usr/bin/script", "-qec", command, "/dev/null"},
                                                      directory / "cli-output", RUN_LIMIT);
        EXPECT_EQ(cli.exitCode, 0) << cli.output;
        // "\r\x1b[K" returns the cursor to the start of the line and erases it, so each change
        // redraws the instrument's line in place.
        EXPECT_EQ(Contains(cli.output, "\r\x1b[K10.23.0.10      completed block 40 of 40"), c.liveLine) << cli.output;
        // At 40 of 40 blocks the 20-character bar is full.
        EXPECT_EQ(Contains(cli.output, "[####################]"), c.liveLine) << cli.output;
        EXPECT_EQ(Contains(cli.output, "Reading file"), c.log) << cli.output;
        // All three modes end with the same completed summary.
        EXPECT_TRUE(Contains(cli.output, "completed: 20000 bytes in 40 blocks")) << cli.output;
        EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    }
}
