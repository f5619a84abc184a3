// Fleet benchmark: N simulated instruments (1, 8, 64, 256), each programming every 512-byte
// block for 2 ms (ack-delay-ms=2), updated with one 256 KiB image by one
// `quorvel-cli update --quiet --device ... (xN)`.
//
// Time: the CLI's start to its exit, against one instrument measured beside it in the same
// round (the sides alternating). Its discovery sweep ends as soon as every --device has
// answered; the lab's own window (its first reported wake-up packet to its last reported
// tftp-done, as read from its report while it runs) is printed beside it, so the share of
// start-up and sweep can be seen.
//
// Server CPU per block: the CLI's CPU (wait4; its start-up and sweep included, and shown
// beside it less its fixed costs: the CPU of the same command against instruments without
// a boot loader, which does the same start-up, sweep, image read and SHA-256 and ends on a
// 1 ms wake limit) against in.tftpd's (its workers included) serving the same N
// simulated boot loaders at once. For the in.tftpd side this program wakes the boot
// loaders and answers their BOOTP requests itself (ServeTargets with its TFTP socket moved
// off port 69), so their read requests reach in.tftpd on 10.23.0.1:69; that work is not
// counted. The simulator's CPU is shown beside both: it shares the two cores.
//
// Memory: the CLI's peak resident set (wait4) over its own footprint, which is the peak
// of `quorvel-cli discover` on the same lab (the same program, libraries and sweep, no
// image and nothing served).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/report_follower.h"
#include "tests/support/test_network.h"
#include "update/firmware_image.h"
#include "update/open_udp_socket.h"
#include "update/serve_targets.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;
namespace fs = std::filesystem;

constexpr int MOST_INSTRUMENTS = 256;
const net::Ipv4Address HOST = net::MakeAddress(10, 23, 0, 1);

struct Options {
    std::size_t imageSize = 256u << 10;
    int rounds = 3;
    std::vector<int> fleets = {8, 64, 256};  // each beside one instrument
};

// The instruments' addresses, 10.23.1.0 .. 10.23.1.255 (the host is 10.23.0.1/16).
std::string InstrumentAddress(int index) { return "10.23.1." + std::to_string(index); }

std::vector<std::string> LabAddresses() {
    std::vector<std::string> addresses;
    for (int i = 0; i < MOST_INSTRUMENTS; ++i) addresses.push_back(InstrumentAddress(i) + "/16");
    return addresses;
}

net::MacAddress InstrumentMac(int index) {
    return {0x02, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(index / 256), static_cast<std::uint8_t>(index % 256)};
}

// count boot loaders that take 2 ms to program each block; a short linger lets the
// simulator exit soon after the last update.
// Without boot loaders, the instruments only answer the search.
std::string LabConfig(int count, bool bootLoaders = true) {
    std::string config;
    for (int i = 0; i < count; ++i) {
        config += "instrument address=" + InstrumentAddress(i) + " mac=" + net::FormatMac(InstrumentMac(i)) +
                  (bootLoaders ? " bootloader=stellaris ack-delay-ms=2 linger-ms=50\n" : "\n");
    }
    return config;
}

std::unique_ptr<testnet::LabProcess> StartLab(const testnet::TestNetwork& network, int count, bool exitAfterUpdates,
                                              bool bootLoaders = true) {
    std::vector<std::string> args;
    if (exitAfterUpdates) args = {"--exit-after-updates", std::to_string(count)};
    auto lab = network.StartLab(LabConfig(count, bootLoaders), args);
    if (!lab->WaitReady(20s)) {
        std::fprintf(stderr, "bench: the simulator did not start\n");
        return nullptr;
    }
    return lab;
}

// Whether the simulator ended after its count updates and every instrument stored the image.
bool LabReceivedAll(testnet::LabProcess& lab, int count, const fs::path& image) {
    if (lab.WaitExit(60s) != 0) {
        std::fprintf(stderr, "bench: the simulator did not see %d updates complete\n", count);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const fs::path received =
            fs::path(lab.WorkDirectory()) / ("received-" + net::FormatMac(InstrumentMac(i)) + ".bin");
        if (!bench::SameContents(received, image)) {
            std::fprintf(stderr, "bench: instrument %d did not receive the image whole\n", i);
            return false;
        }
    }
    return true;
}

// One update of count instruments, by the CLI or by in.tftpd.
struct Run {
    double seconds = -1;     // the CLI's start to its exit (CLI runs only)
    double labSeconds = -1;  // the lab's first wake-up to its last tftp-done
    double serverCpuSeconds = 0;
    double labCpuSeconds = 0;  // the simulator's
    long peakRssKiB = 0;       // the CLI's
    int bootpRepeats = 0;      // BOOTP requests the boot loaders sent again after their time-out
};

// Follows the lab's report for its first wake-up, its last completed transfer and the
// BOOTP requests.
std::unique_ptr<bench::ReportFollower> FollowLab(const testnet::LabProcess& lab) {
    return std::make_unique<bench::ReportFollower>(lab.WorkDirectory() + "/report",
                                                   std::vector<std::string>{"magic ", "tftp-done ", "bootp-request "});
}

// The lab's window (first wake-up to last tftp-done) and repeated BOOTP requests into run.
void ReadLabWindow(bench::ReportFollower& follower, int count, Run& run) {
    const auto seen = follower.Stop();
    if (seen[0].count == 0 || seen[1].count != count) return;
    run.labSeconds = bench::Seconds(seen[1].last - seen[0].first);
    run.bootpRepeats = seen[2].count - count;
}

Run RunCli(const testnet::TestNetwork& network, const fs::path& image, int count, const fs::path& output) {
    Run run;
    const double childrenBefore = bench::ReapedChildrenCpuSeconds();
    auto lab = StartLab(network, count, true);
    if (!lab) return {};
    auto follower = FollowLab(*lab);
    std::vector<std::string> args = {testnet::ProgramPath("quorvel-cli"), "update", "--quiet",
                                     "--wake-timeout", "20", "--stall-timeout", "20"};
    for (int i = 0; i < count; ++i) {
        args.push_back("--device");
        args.push_back(InstrumentAddress(i));
    }
    args.push_back(image.string());
    bench::ChildProcess::Usage usage;
    const auto start = Clock::now();
    bench::ChildProcess cli(args, bench::ChildOutput::ToFile(output.string()));
    const int status = cli.Wait(120s, &usage);
    run.seconds = bench::Seconds(Clock::now() - start);
    if (status != 0) {
        std::fprintf(stderr, "bench: quorvel-cli update of %d instruments ended with status %d\n", count, status);
        std::system(("tail -n 20 " + output.string() + " >&2").c_str());
        return {};
    }
    if (!LabReceivedAll(*lab, count, image)) return {};
    ReadLabWindow(*follower, count, run);
    run.serverCpuSeconds = usage.cpuSeconds;
    run.peakRssKiB = usage.peakRssKiB;
    run.labCpuSeconds = bench::ReapedChildrenCpuSeconds() - childrenBefore - usage.cpuSeconds;
    return run;
}

// The wake-up and BOOTP side of a run whose read requests go to in.tftpd: our TFTP socket
// is moved off port 69 (to one the system chooses).
net::UdpSocket OpenSocketBesideTftpd(int broadcast, bool bindLocal, net::Ipv4Address localAddress,
                                     std::uint16_t localPort) {
    return OpenUdpSocket(broadcast, bindLocal, localAddress, localPort == 69 ? 0 : localPort);
}

Run RunTftpd(const testnet::TestNetwork& network, const fs::path& image, const FirmwareImage& loaded, int count) {
    Run run;
    const double childrenBefore = bench::ReapedChildrenCpuSeconds();
    bench::ChildProcess tftpd({"/usr/sbin/in.tftpd", "-L", "-s", image.parent_path().string(), "-a", "10.23.0.1:69"});
    if (!bench::WaitForUdpPort(HOST, 69, "in.tftpd")) return {};
    // in.tftpd serves each read request from a worker of its own and leaves the workers to
    // the kernel to reap, so wait4 never counts them: they are sampled while they run.
    bench::CpuMonitor serverCpu(tftpd.Pid(), 10ms);
    auto lab = StartLab(network, count, true);
    if (!lab) return {};
    auto follower = FollowLab(*lab);

    std::vector<UpdateTarget> targets(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        targets[i].macAddress = InstrumentMac(i);
        targets[i].interfaceAddress = HOST;
        targets[i].deviceAddress = *net::ParseAddress(InstrumentAddress(i));
    }
    UpdateRunOptions options;
    options.openSocket = OpenSocketBesideTftpd;
    options.wakeTimeout = 20s;
    options.stallTimeout = 60s;
    std::atomic<int> stop{0};
    std::thread wakeAndBootp([&] { ServeTargets(options, loaded, nullptr, targets, StopToken{&stop, false}); });
    const bool received = LabReceivedAll(*lab, count, image);
    stop = 1;
    wakeAndBootp.join();
    if (!received) return {};
    ReadLabWindow(*follower, count, run);

    // The monitor has seen every worker (the last 10 ms of each may be missed: a block or
    // two, and its exit).
    run.serverCpuSeconds = serverCpu.Stop();
    bench::ChildProcess::Usage usage;
    tftpd.Stop(&usage);
    run.labCpuSeconds = bench::ReapedChildrenCpuSeconds() - childrenBefore - usage.cpuSeconds;
    return run;
}

// `quorvel-cli discover` finding count instruments: the CLI's own start-up and sweep,
// without an image or anything served. Its peak resident set and CPU; nothing on failure.
std::optional<bench::ChildProcess::Usage> DiscoverFootprint(const testnet::TestNetwork& network, int count,
                                                            const fs::path& output) {
    auto lab = StartLab(network, count, false);
    if (!lab) return std::nullopt;
    bench::ChildProcess::Usage usage;
    bench::ChildProcess cli({testnet::ProgramPath("quorvel-cli"), "discover"},
                            bench::ChildOutput::ToFile(output.string()));
    if (cli.Wait(30s, &usage) != 0) {
        std::fprintf(stderr, "bench: quorvel-cli discover failed\n");
        return std::nullopt;
    }
    return usage;
}

// The CLI's CPU for all it does besides serving: start-up, the sweep, the image read and
// its SHA-256, the server sockets and one wake-up packet each, against instruments that
// have no boot loader, so that every update ends on its 1 ms wake limit (exit 7). Nothing
// on failure.
std::optional<double> FixedCostsCpu(const testnet::TestNetwork& network, const fs::path& image, int count,
                                    const fs::path& output) {
    auto lab = StartLab(network, count, false, false);
    if (!lab) return std::nullopt;
    std::vector<std::string> args = {testnet::ProgramPath("quorvel-cli"), "update", "--quiet", "--wake-timeout", "0.001"};
    for (int i = 0; i < count; ++i) {
        args.push_back("--device");
        args.push_back(InstrumentAddress(i));
    }
    args.push_back(image.string());
    bench::ChildProcess::Usage usage;
    bench::ChildProcess cli(args, bench::ChildOutput::ToFile(output.string()));
    if (cli.Wait(60s, &usage) != 7) {
        std::fprintf(stderr, "bench: quorvel-cli update without boot loaders did not end on its wake limit\n");
        return std::nullopt;
    }
    return usage.cpuSeconds;
}

bool Failed(const Run& run) { return run.serverCpuSeconds <= 0 || run.labSeconds < 0; }

// What the rounds gave for one fleet size.
struct Series {
    int count = 0;
    std::vector<double> seconds, labSeconds;        // the CLI's
    std::vector<double> overOne, labOverOne;        // the same over one instrument's beside it
    std::vector<double> oursCpu, oursServingCpu;    // the CLI's; less its fixed costs
    std::vector<double> tftpdCpu, tftpdLabSeconds;  // in.tftpd's
    std::vector<double> oursOverTftpd, servingOverTftpd;
    std::vector<double> labCpuOurs, labCpuTftpd;    // the simulator's, beside each
    std::vector<double> peakKiB, footprintKiB, growthKiB;
    std::vector<double> bootpRepeats;  // beside the CLI
};

// One group of a round: `quorvel-cli discover` of the fleet, one instrument by the CLI (for
// a fleet of more than one), the fleet by the CLI, the fleet by in.tftpd; in this order or,
// when not forward, its reverse. False when one of them failed.
bool RunGroup(const testnet::TestNetwork& network, const fs::path& image, const FirmwareImage& loaded,
              const fs::path& output, bool forward, Series& series, Series& single) {
    Run fleet, tftpd, one;
    std::optional<bench::ChildProcess::Usage> footprint;
    std::optional<double> fixedCpu;
    std::vector<std::function<void()>> steps = {
        [&] { footprint = DiscoverFootprint(network, series.count, output); },
        [&] { fixedCpu = FixedCostsCpu(network, image, series.count, output); },
        [&] { fleet = RunCli(network, image, series.count, output); },
        [&] { tftpd = RunTftpd(network, image, loaded, series.count); },
    };
    if (series.count > 1) steps.insert(steps.begin() + 1, [&] { one = RunCli(network, image, 1, output); });
    if (!forward) std::reverse(steps.begin(), steps.end());
    for (const auto& step : steps) step();
    if (!footprint || !fixedCpu || Failed(fleet) || Failed(tftpd) || (series.count > 1 && Failed(one))) {
        std::fprintf(stderr, "bench: an update of %d instruments failed\n", series.count);
        return false;
    }
    series.seconds.push_back(fleet.seconds);
    series.labSeconds.push_back(fleet.labSeconds);
    series.bootpRepeats.push_back(fleet.bootpRepeats);
    if (series.count > 1) {
        single.seconds.push_back(one.seconds);
        single.labSeconds.push_back(one.labSeconds);
        series.overOne.push_back(fleet.seconds / one.seconds);
        series.labOverOne.push_back(fleet.labSeconds / one.labSeconds);
    }
    series.oursCpu.push_back(fleet.serverCpuSeconds);
    series.oursServingCpu.push_back(fleet.serverCpuSeconds - *fixedCpu);
    series.tftpdCpu.push_back(tftpd.serverCpuSeconds);
    series.tftpdLabSeconds.push_back(tftpd.labSeconds);
    series.oursOverTftpd.push_back(fleet.serverCpuSeconds / tftpd.serverCpuSeconds);
    series.servingOverTftpd.push_back(series.oursServingCpu.back() / tftpd.serverCpuSeconds);
    series.labCpuOurs.push_back(fleet.labCpuSeconds);
    series.labCpuTftpd.push_back(tftpd.labCpuSeconds);
    series.peakKiB.push_back(static_cast<double>(fleet.peakRssKiB));
    series.footprintKiB.push_back(static_cast<double>(footprint->peakRssKiB));
    series.growthKiB.push_back(static_cast<double>(fleet.peakRssKiB - footprint->peakRssKiB));
    return true;
}

bool ParseFleets(const std::string& text, std::vector<int>& fleets) {
    fleets.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const int count = std::atoi(text.substr(start, end - start).c_str());
        if (count < 2 || count > MOST_INSTRUMENTS) return false;
        fleets.push_back(count);
        start = end + 1;
    }
    return !fleets.empty();
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (option == "--size") options.imageSize = std::stoul(value);
        else if (option == "--rounds") options.rounds = std::stoi(value);
        else if (option == "--fleets") {
            if (!ParseFleets(value, options.fleets)) return false;
        } else return false;
    }
    return options.rounds > 0 && options.imageSize > 0;
}

double TimeTarget(int count) { return count <= 8 ? 1.3 : count <= 64 ? 2.0 : 4.0; }

void PrintSeries(const Series& series, std::size_t blocks, std::size_t imageSize) {
    const double served = static_cast<double>(blocks) * series.count;
    auto perBlock = [served](const std::vector<double>& seconds) { return bench::Median(seconds) / served * 1e6; };
    std::printf("  %d instrument%s at once (%.0f blocks)\n", series.count, series.count == 1 ? "" : "s", served);
    bench::PrintFigure("    CLI start to exit",
                       bench::Format("%.3f s  (lab: first wake-up to last tftp-done %.3f s)",
                                     bench::Median(series.seconds), bench::Median(series.labSeconds)),
                       "", true);
    // A lost BOOTP exchange costs its boot loader a time-out (1 s) before it asks again.
    bench::PrintFigure("    BOOTP requests asked again",
                       bench::Format("%.0f (after the boot loader's 1 s time-out)", bench::Median(series.bootpRepeats)),
                       "", true);
    if (series.count > 1) {
        const double ratio = bench::Median(series.overOne);
        bench::PrintFigure("    / one instrument",
                           bench::Format("%.2f  (lab window %.2f)", ratio, bench::Median(series.labOverOne)),
                           bench::Format("<= %.1f", TimeTarget(series.count)), ratio <= TimeTarget(series.count));
    }
    bench::PrintFigure("    server CPU per block",
                       bench::Format("ours %.1f us, net %.1f us; in.tftpd %.1f us", perBlock(series.oursCpu),
                                     perBlock(series.oursServingCpu), perBlock(series.tftpdCpu)),
                       "", true);
    const double cpuRatio = bench::Median(series.servingOverTftpd);
    bench::PrintFigure("    ours net / in.tftpd",
                       bench::Format("%.2f  (ours whole: %.2f)", cpuRatio, bench::Median(series.oursOverTftpd)),
                       "<= 1.00", cpuRatio <= 1.0);
    bench::PrintFigure("    in.tftpd: lab window",
                       bench::Format("%.3f s", bench::Median(series.tftpdLabSeconds)), "", true);
    bench::PrintFigure("    simulator CPU per block",
                       bench::Format("%.1f us beside ours, %.1f us beside in.tftpd", perBlock(series.labCpuOurs),
                                     perBlock(series.labCpuTftpd)),
                       "", true);
    // The image held once and at most 1 MiB more for every 64 instruments.
    const double growth = bench::Median(series.growthKiB);
    const double limit = static_cast<double>(imageSize) / 1024.0 + 1024.0 * series.count / 64.0;
    bench::PrintFigure("    CLI peak memory over its footprint",
                       bench::Format("%.2f MiB  (peak %.2f MiB, discover's %.2f MiB)", growth / 1024.0,
                                     bench::Median(series.peakKiB) / 1024.0,
                                     bench::Median(series.footprintKiB) / 1024.0),
                       bench::Format("<= %.2f MiB", limit / 1024.0), growth <= limit);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: quorvel-bench-fleet [--size BYTES] [--rounds N] [--fleets 8,64,256]\n");
        return 2;
    }
    testnet::EnterPrivateNetwork();
    testnet::TestNetwork network({{"vh23", {"10.23.0.1/16"}, "vl23", LabAddresses()}});
    bench::TemporaryDirectory directory("qv-bench-fleet");
    const fs::path image = directory.Path() / "firmware.bin";
    const fs::path output = directory.Path() / "cli-output.txt";
    bench::WriteImage(image, options.imageSize);
    FirmwareImage loaded;
    if (const std::string problem = LoadFirmwareImage(image.string(), false, loaded); !problem.empty()) {
        std::fprintf(stderr, "bench: %s\n", problem.c_str());
        return 1;
    }
    const std::size_t blocks = options.imageSize / 512 + 1;

    std::vector<Series> all(options.fleets.size() + 1);
    all[0].count = 1;
    for (std::size_t i = 0; i < options.fleets.size(); ++i) all[i + 1].count = options.fleets[i];
    // Each round runs every group (one instrument, then each fleet beside one instrument),
    // in alternating order within the group from round to round.
    for (int round = 0; round < options.rounds; ++round) {
        for (Series& series : all) {
            if (!RunGroup(network, image, loaded, output, round % 2 == 0, series, all[0])) return 1;
        }
    }

    std::printf("Fleet: a %zu KiB image (%zu blocks) to N simulated boot loaders at once, each programming a block "
                "in 2 ms; one quorvel-cli update --quiet --device ... (xN); medians of %d rounds\n"
                "  time: the CLI's start to its exit (its sweep ends once every --device has answered); the lab's "
                "window beside it\n"
                "  CPU: ours net = the CLI's less its fixed costs (start-up, sweep, image read and SHA-256: the same\n"
                "       command against instruments without a boot loader, ended on a 1 ms wake limit)\n",
                options.imageSize / 1024, blocks, options.rounds);
    for (const Series& series : all) PrintSeries(series, blocks, options.imageSize);
    return 0;
}
