// What keeps quorvel-cli from sending anything wrong to an instrument and from losing
// what the user asked for, end to end against the simulator: command lines refused before
// any datagram, output that cannot be written, stops that still list what was found,
// --all with filters, a search from one interface, and the check after the update.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// Upper bound handed to RunProgram for each command in these tests, 60 s.
constexpr milliseconds RUN_LIMIT{60000};

// Substring test behind all output and report checks; an empty part always matches.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Three instruments on vh23 and one on vh24: descriptions and versions to choose among.
const char* const LAB =
    "instrument address=10.23.0.10 mac=02-11-22-33-44-10 type=1 version=0x00010002 description=Meter%20A "
    "bootloader=stellaris\n"
    "instrument address=10.23.0.11 mac=02-11-22-33-44-11 type=1 version=0x00010003 description=Meter%20B "
    "bootloader=stellaris\n"
    "instrument address=10.23.0.12 mac=02-11-22-33-44-12 type=1 version=0x00010002 description=Scope%20C "
    "bootloader=tiva\n"
    "instrument address=10.24.0.10 mac=02-11-22-33-44-20 type=1 version=0x00010002 description=Meter%20D "
    "bootloader=tiva\n";

// Every test gets a fresh network: three lab addresses behind vh23 and one behind vh24. Each test
// starts its own lab with LAB or its own configuration.
class Safeguards : public testing::Test {
protected:
    void SetUp() override {
        testnet::EnterPrivateNetwork();
        network = std::make_unique<testnet::TestNetwork>(std::vector<testnet::Link>{
            {"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24", "10.23.0.11/24", "10.23.0.12/24"}},
            {"vh24", {"10.24.0.1/24"}, "vl24", {"10.24.0.10/24"}}});
        char pattern[] = "/tmp/qv-safe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        image = directory / "fw.bin";
        // 5000 image bytes, each (i*11 + 3) cut to a char. With 512-byte blocks that is 9 full
        // blocks and one of 392 bytes, hence "5000 bytes in 10 blocks".
        std::string bytes(5000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 + 3);
        std::ofstream(image, std::ios::binary) << bytes;
        imageDigest = testnet::Sha256Of(image);
    }
    // The network goes first. The error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        network.reset();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // args start with the subcommand; only the program path is prepended and nothing is appended.
    ProcessResult Run(std::vector<std::string> args, const testnet::ProgramInput& input = {}) {
        args.insert(args.begin(), testnet::ProgramPath("quorvel-cli"));
        return testnet::RunProgram(args, directory / "cli-output", RUN_LIMIT, input);
    }
    // The command through a shell, for redirections of its output.
    ProcessResult Shell(const std::string& command) {
        // The command text goes to sh -c unquoted. It relies on the mkdtemp paths containing no
        // spaces or shell characters.
        return testnet::RunProgram({"/bin/sh", "-c", testnet::ProgramPath("quorvel-cli") + " " + command},
                                   directory / "cli-output", RUN_LIMIT);
    }

    std::unique_ptr<testnet::TestNetwork> network;
    fs::path directory;
    fs::path image;
    std::string imageDigest;
};

}  // namespace

// The lab runs only so that its report can show that no case sent it anything.
TEST_F(Safeguards, RefusedCommandLinesSendNothing) {
    const auto lab = network->StartLab(LAB);
    ASSERT_TRUE(lab->WaitReady());
    const std::string file = image.string();
    const std::vector<std::string> direct = {"update", "--mac", "02-11-22-33-44-10", "--interface", "vh23"};
    auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        // No output file of the command may be the image.
        {{"update", "--quiet", "--device", "10.23.0.10", "--log", file, file}, 64, "is the image file itself"},
        // Addresses a boot loader cannot be given.
        {with(direct, {"--device", "255.255.255.255", file}), 64, "the limited broadcast address"},
        {with(direct, {"--device", "0.0.0.0", file}), 64, "the unspecified address"},
        {with(direct, {"--device", "224.0.0.1", file}), 64, "a multicast or reserved address"},
        {with(direct, {"--device", "240.1.2.3", file}), 64, "a multicast or reserved address"},
        {with(direct, {"--device", "127.0.0.5", file}), 64, "a loopback address"},
        {with(direct, {"--device", "10.24.0.1", file}), 64, "an address of this host"},
        {with(direct, {"--device", "10.23.0.0", file}), 64, "the network address of the interface's subnet"},
        {with(direct, {"--device", "10.23.0.255", file}), 64, "the broadcast address of the interface's subnet"},
        {with(direct, {"--device", "10.24.0.10", file}), 64, "outside the interface's subnet"},
        {{"update", "--device", "10.23.0.1", file}, 64, "an address of this host"},
        // MAC addresses that are not one instrument's.
        {{"update", "--mac", "00-00-00-00-00-00", "--interface", "vh23", "--device", "10.23.0.10", file}, 64,
         "the all-zero address"},
        {{"update", "--mac", "FF-FF-FF-FF-FF-FF", "--interface", "vh23", "--device", "10.23.0.10", file}, 64,
         "the broadcast address"},
        {{"update", "--mac", "03-11-22-33-44-10", "--interface", "vh23", "--device", "10.23.0.10", file}, 64,
         "a group (multicast) address"},
        // Durations: nothing below 1 ms but 0, and only plain digits.
        {{"update", "--device", "10.23.0.10", "--wake-timeout", "0.0004", file}, 64, "--wake-timeout takes seconds"},
        {{"update", "--device", "10.23.0.10", "--stall-timeout", " 1", file}, 64, "--stall-timeout takes seconds"},
        {{"update", "--device", "10.23.0.10", "--verify-timeout", "0x10", file}, 64, "--verify-timeout takes seconds"},
        {{"update", "--device", "10.23.0.10", "--wake-timeout", "1e3", file}, 64, "--wake-timeout takes seconds"},
        {{"update", "--device", "10.23.0.10", "--wake-timeout", "inf", file}, 64, "--wake-timeout takes seconds"},
        {{"update", "--device", "10.23.0.10", "--wake-timeout", "+2", file}, 64, "--wake-timeout takes seconds"},
        // Filters and checks that need what they filter or check.
        {{"update", "--device", "10.23.0.10", "--match", "Meter*", file}, 64, "choose among the instruments of --all"},
        {{"update", "--device", "10.23.0.10", "--expect-version", "1.3", file}, 64, "--expect-version needs --verify"},
        // Wrong options and commands: one line and where the usage is.
        {{"update", "--device", "10.23.0.10", "--colour", file}, 64,
         "unknown option '--colour'\nTry 'quorvel-cli update --help'.\n"},
        {{"discover", "--all"}, 64, "unknown option '--all'\nTry 'quorvel-cli discover --help'.\n"},
        {{"upgrade"}, 64, "unknown command 'upgrade'\nTry 'quorvel-cli --help'.\n"},
        {{"help", "flash"}, 64, "no command 'flash'\nTry 'quorvel-cli --help'.\n"},
    };
    // Each case must exit with its code and print its message, and none may print the full usage
    // text.
    for (const Case& c : cases) {
        const ProcessResult cli = Run(c.args);
        EXPECT_EQ(cli.exitCode, c.exitCode) << testing::PrintToString(c.args) << "\n" << cli.output;
        EXPECT_TRUE(Contains(cli.output, c.message)) << testing::PrintToString(c.args) << "\n" << cli.output;
        EXPECT_FALSE(Contains(cli.output, "usage:")) << cli.output;
    }
    // Standard output appended to the image: refused too, the image untouched.
    const ProcessResult appended = Shell("update --device 10.23.0.10 " + file + " >> " + file);
    EXPECT_EQ(appended.exitCode, 64) << appended.output;
    EXPECT_TRUE(Contains(appended.output, "standard output is the image file")) << appended.output;

    // The refusal wrote nothing, so even the appended redirection left the image's digest
    // unchanged.
    EXPECT_EQ(testnet::Sha256Of(image), imageDigest) << "the image is untouched";
    const std::string report = lab->Report();
    // Neither a discovery request nor a magic line reached the simulator from any case above.
    EXPECT_FALSE(Contains(report, "discovery-request")) << report;
    EXPECT_FALSE(Contains(report, "magic")) << report;
}

TEST_F(Safeguards, AnImageTooLargeToServeIsRefusedBeforeTheSearch) {
    const auto lab = network->StartLab(LAB);
    ASSERT_TRUE(lab->WaitReady());
    const fs::path huge = directory / "huge.bin";
    std::ofstream(huge).close();
    // (1 << 32) + 1 = 4294967297, the size the refusal must report.
    fs::resize_file(huge, (std::uintmax_t{1} << 32) + 1);  // sparse: costs no disk
    const ProcessResult cli = Run({"update", "--device", "10.23.0.10", huge.string()});
    EXPECT_EQ(cli.exitCode, 1) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "the image is too large to serve (4294967297 bytes;")) << cli.output;
    // The refusal comes before any discovery request.
    EXPECT_FALSE(Contains(lab->Report(), "discovery-request")) << lab->Report();
}

// Every write to /dev/full fails with "No space left on device". The command must then exit 11.
TEST_F(Safeguards, OutputThatCannotBeWrittenIsAnErrorOnceTheUpdateHasEnded) {
    const auto lab = network->StartLab(LAB);
    ASSERT_TRUE(lab->WaitReady());
    ProcessResult cli = Shell("discover --json > /dev/full");
    EXPECT_EQ(cli.exitCode, 11) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "standard output: No space left on device")) << cli.output;

    // --wake-timeout 5 bounds each update if the instrument does not respond.
    const std::string update = "update --device 10.23.0.10 --wake-timeout 5 ";
    const struct {
        std::string command;
        std::string message;
    } cases[] = {
        {update + "--json " + image.string() + " > /dev/full", "standard output: No space left on device"},
        {update + "--quiet --log /dev/full " + image.string(), "--log /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        cli = Shell(c.command);
        EXPECT_EQ(cli.exitCode, 11) << c.command << "\n" << cli.output;
        EXPECT_TRUE(Contains(cli.output, c.message)) << cli.output;
        // The update itself went on to its end.
        EXPECT_TRUE(Contains(cli.output, "completed: 5000 bytes in 10 blocks")) << cli.output;
    }
    // Both runs update the same instrument with the same image, so this line shows that at least
    // one of them delivered it in full.
    EXPECT_TRUE(Contains(lab->Report(), "tftp-done mac=02-11-22-33-44-10 size=5000 sha256=" + imageDigest));
}

// The signal is sent at 500 ms, before the 900 ms late reply arrives. The exit codes are 128 +
// signal: 130, 143 and 129.
TEST_F(Safeguards, AStoppedDiscoverListsWhatItHadFound) {
    // The second instrument answers late, so the sweep is still collecting at the signal.
    const std::string config =
        "instrument address=10.23.0.10 mac=02-11-22-33-44-10 type=1 version=0x00010002 description=Meter%20A\n"
        "instrument address=10.23.0.11 mac=02-11-22-33-44-11 type=1 version=0x00010002 delay-ms=900\n";
    const struct {
        int signal;
        const char* option;
        std::string listed;
    } cases[] = {
        {SIGINT, "--json", "\"address\": \"10.23.0.10\""},
        {SIGTERM, "--interface=vh23", "10.23.0.10  02-11-22-33-44-10"},
        {SIGHUP, "--json", "\"address\": \"10.23.0.10\""},
    };
    for (const auto& c : cases) {
        // A lab of its own each time: a late reply must not reach the next sweep.
        const auto lab = network->StartLab(config);
        ASSERT_TRUE(lab->WaitReady());
        const ProcessResult cli = Run({"discover", c.option}, {c.signal, milliseconds(500), ""});
        EXPECT_EQ(cli.exitCode, 128 + c.signal) << cli.output;
        EXPECT_TRUE(Contains(cli.output, c.listed)) << cli.output;
        EXPECT_FALSE(Contains(cli.output, "10.23.0.11")) << "it had not answered yet\n" << cli.output;
    }
}

// The child is forked by hand so that its standard input is a pipe with no writer, which keeps the
// confirmation waiting instead of reading end of file.
TEST_F(Safeguards, CtrlCAtTheConfirmationOfAllExits130) {
    const auto lab = network->StartLab(LAB);
    ASSERT_TRUE(lab->WaitReady());
    // Standard input stays open (a pipe nobody writes to) while the question waits.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const fs::path output = directory / "confirm-output";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // In the child, output and errors go to one file, and the unused write end is closed.
    // _exit(127) is reached only if execl fails.
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(input[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(input[1]);
        const std::string program = testnet::ProgramPath("quorvel-cli");
        execl(program.c_str(), program.c_str(), "update", "--all", image.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    bool asked = false;
    // Polls the output file every 50 ms, up to 200 times. SIGINT is sent whether or not the
    // question appeared, and asked is checked afterwards.
    for (int i = 0; i < 200 && !asked; ++i) {  // at most 10 s
        std::this_thread::sleep_for(milliseconds(50));
        asked = Contains(testnet::ReadFile(output), "Continue? [y/N]");
    }
    kill(pid, SIGINT);
    int child = pid;
    const int status = testnet::WaitForChild(child, milliseconds(5000));
    // A child still positive after the wait is treated as not yet reaped, so it is killed and
    // waited for again.
    if (child > 0) kill(child, SIGKILL), testnet::WaitForChild(child, milliseconds(1000));
    // The write end is closed only after the child has ended, so its standard input stayed open
    // the whole time.
    close(input[1]);
    EXPECT_TRUE(asked) << testnet::ReadFile(output);
    EXPECT_EQ(status, 130) << testnet::ReadFile(output);
    // No instrument was contacted for an update after the stop.
    EXPECT_FALSE(Contains(lab->Report(), "magic")) << lab->Report();
}

// Matching ignores case, as "meter*" picks Meter A and Meter D, and "?" stands for one character,
// as "SCOPE ?" picks Scope C. Version 0x00010002 is shown as 1.2. Meter B, at 0x00010003 (1.3), is
// left out by --from-version 1.2.
TEST_F(Safeguards, AllWithFiltersUpdatesExactlyTheInstrumentsListed) {
    const auto lab = network->StartLab(LAB, {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    // The question lists exactly the instruments that match, in aligned columns.
    ProcessResult cli = Run({"update", "--all", "--match", "meter*", "--from-version", "1.2", image.string()},
                            {0, milliseconds(0), "n\n"});
    EXPECT_EQ(cli.exitCode, 10) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "about to update 2 instruments")) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "  10.23.0.10  02-11-22-33-44-10  1.2  Meter A\n")) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "  10.24.0.10  02-11-22-33-44-20  1.2  Meter D\n")) << cli.output;
    EXPECT_FALSE(Contains(cli.output, "Meter B") || Contains(cli.output, "Scope C")) << cli.output;

    cli = Run({"update", "--all", "--match", "*probe*", "--yes", image.string()});
    // A filter that matches no instrument exits 6.
    EXPECT_EQ(cli.exitCode, 6) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "matches --match and --from-version; nothing was updated")) << cli.output;

    cli = Run({"update", "--all", "--match", "SCOPE ?", "--yes", "--quiet", image.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    // Only Scope C is updated, so --exit-after-updates 1 lets the lab exit.
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    const std::string report = lab->Report();
    EXPECT_TRUE(Contains(report, "tftp-done mac=02-11-22-33-44-12 size=5000 sha256=" + imageDigest)) << report;
    EXPECT_FALSE(Contains(report, "magic mac=02-11-22-33-44-10")) << report;
    EXPECT_FALSE(Contains(report, "magic mac=02-11-22-33-44-20")) << report;
}

TEST_F(Safeguards, InterfaceLimitsTheSearchToThatNetwork) {
    const auto lab = network->StartLab(LAB);
    ASSERT_TRUE(lab->WaitReady());
    ProcessResult cli = Run({"update", "--quiet", "--interface", "vh23", "--device", "10.23.0.11", image.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    const std::string report = lab->Report();
    // The request must come from vh23's host address and none from vh24's.
    EXPECT_TRUE(Contains(report, "discovery-request from=10.23.0.1 to=10.23.0.11")) << report;
    EXPECT_FALSE(Contains(report, "discovery-request from=10.24.0.1")) << report;
    // discover likewise.
    cli = Run({"discover", "--json", "--interface", "vh24"});
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "\"address\": \"10.24.0.10\"")) << cli.output;
    EXPECT_FALSE(Contains(cli.output, "10.23.0.1")) << cli.output;
}

// An unchanged version alone still exits 0. With --expect-version 1.3 the same outcome exits 9,
// though the transfer itself completed.
TEST_F(Safeguards, VerifySaysPlainlyWhenTheVersionIsUnchangedAndExpectVersionFailsIt) {
    // Meter A answers after its update with the version it had (no version-after).
    const auto lab = network->StartLab(LAB);
    ASSERT_TRUE(lab->WaitReady());
    ProcessResult cli = Run({"update", "--quiet", "--json", "--verify", "--device", "10.23.0.10", image.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "after the update; version 1.2, unchanged\n")) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "\"versionAfter\": \"1.2\", \"versionChanged\": false")) << cli.output;

    cli = Run({"update", "--quiet", "--verify", "--expect-version", "1.3", "--device", "10.23.0.10", image.string()});
    EXPECT_EQ(cli.exitCode, 9) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "version 1.2, unchanged, not the expected 1.3")) << cli.output;
    EXPECT_TRUE(Contains(cli.output, "10.23.0.10 (02-11-22-33-44-10): completed: ")) << cli.output;
}

// --help and help must both list both commands and the listed options, while help update shows
// only the update usage.
TEST_F(Safeguards, HelpListsEveryCommandAndOption) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"}}) {
        const ProcessResult cli = Run(args);
        EXPECT_EQ(cli.exitCode, 0) << cli.output;
        for (const char* option : {"quorvel-cli discover", "quorvel-cli update", "--json", "--interface", "--jobs",
                                   "--match", "--from-version", "--expect-version", "--verbose", "--version"})
            EXPECT_TRUE(Contains(cli.output, option)) << option << "\n" << cli.output;
    }
    const ProcessResult cli = Run({"help", "update"});
    EXPECT_EQ(cli.exitCode, 0);
    EXPECT_TRUE(Contains(cli.output, "usage: quorvel-cli update")) << cli.output;
    EXPECT_FALSE(Contains(cli.output, "usage: quorvel-cli discover")) << cli.output;
}
