/*
 * Builds the lab and the helpers that the robustness tests share. LabUpdateTest::SetUp calls
 * testnet::EnterPrivateNetwork, builds one link that joins the host address to the instrument and
 * stranger addresses, and makes a temporary directory for images and program output; TearDown
 * removes both. Update runs one firmware update under a StopWatchdog bounded by the caller's
 * limit, and returns its result, log, progress and duration. NftTable installs a table of fault
 * rules on the host or in the lab and deletes it on destruction. BackgroundProgram runs a helper,
 * such as the stranger, as a child process that is ended when the object goes away.
 */
#include "tests/robustness/robustness_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/file_contents.h"
#include "tests/update/stop_watchdog.h"
#include "update/wide_text.h"

#ifndef STRANGER_PATH
// Used when the build passes no path; a bare name only works if the program is on the search path.
#define STRANGER_PATH "quorvel-stranger"
#endif

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace robustness {
namespace {

// Every NftTable uses this one name, and the destructor deletes the whole table, so each side
// holds one NftTable at a time.
constexpr const char* TABLE = "inet qv_faults";
using testnet::ReadFile;
using testnet::Sha256Of;



// mkstemp creates the file to reserve the name, and the descriptor is closed at once so the caller
// can reopen the path; if mkstemp fails, the returned path still ends in XXXXXX.
fs::path TemporaryFile(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
}

}  // namespace

// The trailing newline lets several lines be concatenated into one lab configuration, e.g.
// "instrument address=… mac=… bootloader=stellaris\n".
std::string InstrumentLine(const std::string& fields) {
    return std::string("instrument address=") + INSTRUMENT_TEXT + " mac=" + MAC_TEXT + " " + fields + "\n";
}

// ---- NftTable ----

NftTable::NftTable(const testnet::TestNetwork* labSide, const std::vector<std::string>& rules)
    : labSide_(labSide) {
    std::string sets, chain;
    // Lines starting "set " are declared at table level, and the rest become input-chain rules in
    // the given order, e.g. the sweep test's loss rule runs before the rule that records arrivals,
    // so only surviving replies are recorded.
    for (const auto& rule : rules) (rule.rfind("set ", 0) == 0 ? sets : chain) += "    " + rule + "\n";
    const std::string text = std::string("table ") + TABLE + " {\n" + sets +
                             "  chain input {\n    type filter hook input priority 0; policy accept;\n" + chain +
                             "  }\n}\n";
    const fs::path file = TemporaryFile("qv-nft");
    std::ofstream(file) << text;
    // Only an nft exit status of 0 counts as applied; the rule file is removed either way.
    applied_ = Nft("-f " + file.string()) == 0;
    fs::remove(file);
}

// Runs even if the table was never applied; its status is ignored.
NftTable::~NftTable() { Nft(std::string("delete table ") + TABLE); }

std::string NftTable::List() const {
    std::string output;
    Nft(std::string("list table ") + TABLE, &output);
    return output;
}

int NftTable::Run(const std::string& command) const {
    std::string arguments = command;
    // Only the first %T is replaced by the table name.
    const auto marker = arguments.find("%T");
    if (marker != std::string::npos) arguments.replace(marker, 2, TABLE);
    return Nft(arguments);
}

int NftTable::Nft(const std::string& arguments, std::string* output) const {
    const fs::path captured = TemporaryFile("qv-nft-out");
    // stdout and stderr share the file, so on failure List returns nft's error text.
    const std::string command = "nft " + arguments + " > '" + captured.string() + "' 2>&1";
    // A null labSide_ means the host's namespace.
    const int status = labSide_ != nullptr ? labSide_->RunInLab(command) : testnet::TestNetwork::RunOnHost(command);
    if (output != nullptr) *output = ReadFile(captured);
    fs::remove(captured);
    return status;
}

// ---- BackgroundProgram ----

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args, const fs::path& output)
    : output_(output) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The pid is taken before fork: if the parent died before prctl, no death signal would come,
    // so the child checks getppid and exits with 126.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a crashed test
        if (getppid() != parent) _exit(126);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // If the output file cannot be opened, the child keeps the inherited stdout.
        if (out >= 0) dup2(out, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // Only reached if execvp failed.
        _exit(127);
    }
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ <= 0) return;
    // SIGTERM first with 3 s to exit, then SIGKILL and a blocking wait, retried on EINTR, so the
    // child is reaped.
    kill(pid_, SIGTERM);
    if (WaitExit(milliseconds(3000)) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

int BackgroundProgram::WaitExit(milliseconds limit) { return testnet::WaitForChild(pid_, limit); }

std::string BackgroundProgram::Output() const { return ReadFile(output_); }

std::string WaitForReport(const testnet::LabProcess& lab, const std::string& text, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string report = lab.Report();
    // Polls every 20 ms and returns the last report whether or not the text appeared, so callers
    // check it themselves.
    while (report.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        report = lab.Report();
    }
    return report;
}

std::vector<std::string> StrangerCommand(const testnet::TestNetwork& network, const std::vector<std::string>& args) {
    // The stranger runs inside the lab namespace, so its datagrams leave from lab addresses.
    std::vector<std::string> command = {"ip", "netns", "exec", network.LabNamespace(), STRANGER_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// ---- LabUpdateTest ----

void LabUpdateTest::SetUp() {
    testnet::EnterPrivateNetwork();
    // Host side vh23 holds HOST/24; lab side vl23 holds both the instrument and stranger addresses
    // on the same /24.
    network = std::make_unique<testnet::TestNetwork>(std::vector<testnet::Link>{
        {"vh23", {std::string(HOST_TEXT) + "/24"}, "vl23",
         {std::string(INSTRUMENT_TEXT) + "/24", std::string(STRANGER_TEXT) + "/24"}}});
    char pattern[] = "/tmp/qv-robust-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
}

void LabUpdateTest::TearDown() {
    network.reset();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    // Cleared so a stop left by this test cannot halt the next one.
    g_stopUpdate = 0;
}

fs::path LabUpdateTest::WriteImage(std::size_t size, unsigned seed) {
    // The same seed gives the same bytes; the name depends only on size, so two images of one size
    // in a test share a file.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    const fs::path path = directory / ("image-" + std::to_string(size) + ".bin");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

UpdateOutcome LabUpdateTest::Update(const fs::path& image, milliseconds limit, const UpdateRunOptions& options) {
    UpdateOutcome outcome;
    const std::wstring path = FromUtf8(image.string());
    const auto start = std::chrono::steady_clock::now();
    {
        updatetest::StopWatchdog watchdog(limit);
        outcome.result = RunFirmwareUpdateWithOptions(options, updatetest::TEST_MAC, HOST, INSTRUMENT, path.c_str(),
                                                      updatetest::Recorder::Log, updatetest::Recorder::Progress,
                                                      &outcome.recorder, &outcome.report);
        // Read while the watchdog still exists, before its destructor runs.
        outcome.stoppedByWatchdog = watchdog.Fired();
    }
    // Cleared again so a stop raised late in this run cannot end a later Update in the same test.
    g_stopUpdate = 0;
    outcome.duration = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    return outcome;
}

long UdpChecksumErrors() {
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    // /proc/net/snmp pairs a line of names with a line of values under the same prefix, so lines
    // are read two at a time; -1 means no Udp InCsumErrors was found.
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        if (header.rfind("Udp:", 0) != 0) continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        while (names >> name && numbers >> number)
            if (name == "InCsumErrors") return std::stol(number);
    }
    return -1;
}

std::unique_ptr<BackgroundProgram> LabUpdateTest::StartCorrupting(const std::string& ports, int seconds,
                                                                  int intervalMs,
                                                                  const testnet::LabProcess* followTransfer) {
    // Unicast, subnet broadcast and limited broadcast, so the corrupt datagrams reach sockets
    // bound in any of these ways.
    const std::string targets = std::string(HOST_TEXT) + ",10.23.0.255,255.255.255.255";
    std::vector<std::string> args = {"corrupt",       "--from",    STRANGER_TEXT,
                                     "--to",          targets,     "--ports",
                                     ports,           "--seconds", std::to_string(seconds),
                                     "--interval-ms", std::to_string(intervalMs), "--device", "vl23"};
    if (followTransfer != nullptr)
        args.insert(args.end(), {"--report", followTransfer->WorkDirectory() + "/report", "--server", HOST_TEXT});
    auto stranger = std::make_unique<BackgroundProgram>(StrangerCommand(*network, args), directory / "stranger.out");
    // Gives the flood time to start before the caller begins its sweep or update.
    std::this_thread::sleep_for(milliseconds(300));
    return stranger;
}

std::string LabUpdateTest::DoneLine(const fs::path& image) {
    // Must match the simulator's tftp-done line exactly: the MAC, the file size, and the SHA-256
    // of the image file.
    return std::string("tftp-done mac=") + MAC_TEXT + " size=" + std::to_string(fs::file_size(image)) +
           " sha256=" + Sha256Of(image);
}

}  // namespace robustness
