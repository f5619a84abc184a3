// quorvel-cli.exe under wine, inside the test network, against the Linux simulator on the
// far side of the veth links: the rows of a sweep, and updates that arrive byte-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/udp_socket.h"
#include "update/wide_text.h"
#include "tests/support/file_contents.h"
#include "tests/support/json_listing.h"
#include "tests/support/test_network.h"
#include "tests/windows/wine_program.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const char* const CLI = "cli/quorvel-cli.exe";
// A sweep ends a second after the last reply and an update takes a second or two; wine
// starts in about one. Past this the program is killed and the test fails.
constexpr milliseconds PROGRAM_LIMIT{90000};

using testnet::ObjectLines;

class CliUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        testnet::EnterPrivateNetwork();
        prefix = std::make_unique<winetest::WinePrefix>();
        ASSERT_TRUE(prefix->IsReady());
        char pattern[] = "/tmp/qv-wine-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        network.reset();
        prefix.reset();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    void StartNetwork(const std::vector<testnet::Link>& links) {
        network = std::make_unique<testnet::TestNetwork>(links);
    }

    // An image whose bytes differ from block to block.
    fs::path WriteImage(const std::string& name, std::size_t size) {
        const fs::path path = directory / name;  // UTF-8 bytes, as Linux names are
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 512) & 0xFF);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::unique_ptr<winetest::WinePrefix> prefix;
    std::unique_ptr<testnet::TestNetwork> network;
    fs::path directory;
};

TEST_F(CliUnderWine, DiscoverListsExactlyTheInstrumentsTheLabPlays) {
    StartNetwork({{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24", "10.23.0.11/24"}},
                  {"vh24", {"10.24.0.1/24"}, "vl24", {"10.24.0.10/24"}}});
    auto lab = network->StartLab(
        "instrument address=10.23.0.10 mac=02-11-22-33-44-55 type=1 number=5 extra=E1E2E3E4 "
        "version=0x00020005 description=%CF%F0%E8%E1%EE%F0%20%22N%5C1%22\n"
        "instrument address=10.23.0.11 mac=02-00-00-00-00-0B type=0 number=0x1A version=0xFFFFFFFF "
        "description=%1B%98x\n"
        "instrument address=10.24.0.10 mac=0A-0B-0C-0D-0E-0F type=1 version=0xFFFFFFFF\n");
    ASSERT_TRUE(lab->WaitReady());

    const winetest::ProgramResult json = prefix->Run(CLI, {"discover", "--json"}, PROGRAM_LIMIT);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::vector<std::string> expected = {
        R"(  {"address": "10.23.0.10", "mac": "02-11-22-33-44-55", "number": 5, "version": "2.5", )"
        R"("description": "Прибор \"N\\1\"", "deviceType": 1, "extra": "E1E2E3E4", "interfaceAddress": "10.23.0.1"})",
        R"(  {"address": "10.23.0.11", "mac": "02-00-00-00-00-0B", "number": 26, "version": "-1", )"
        R"("description": "\u001B\u0098x", "deviceType": 0, "extra": "00000000", "interfaceAddress": "10.23.0.1"})",
        R"(  {"address": "10.24.0.10", "mac": "0A-0B-0C-0D-0E-0F", "number": 0, "version": "65535.65535", )"
        R"("description": "", "deviceType": 1, "extra": "00000000", "interfaceAddress": "10.24.0.1"})",
    };
    EXPECT_EQ(ObjectLines(json.out), expected) << json.out;
    EXPECT_EQ(json.out.find('\r'), std::string::npos) << "line ends are written as they are";

    const winetest::ProgramResult table = prefix->Run(CLI, {"discover"}, PROGRAM_LIMIT);
    ASSERT_EQ(table.exitCode, 0) << table.err;
    for (const char* text : {"IP адрес  ", "10.23.0.10", "02-11-22-33-44-55", "00000005", "Прибор \"N\\1\"",
                             "10.24.0.1\n"}) {
        EXPECT_NE(table.out.find(text), std::string::npos) << text << " in\n" << table.out;
    }
}

// The address table under wine (GetIpAddrTable) has only 127.0.0.1, which is not searched.
TEST_F(CliUnderWine, DiscoverSaysWhenThereIsNothingToSearchFrom) {
    const winetest::ProgramResult json = prefix->Run(CLI, {"discover", "--json"}, PROGRAM_LIMIT);
    EXPECT_EQ(json.exitCode, 1) << json.out << json.err;
    EXPECT_NE(json.err.find("no IPv4 address to search from"), std::string::npos) << json.err;
    EXPECT_EQ(json.out, "");
}

// The image's name is Cyrillic: it travels as a wide command line, UTF-8 inside the
// program and a wide path to _wfopen.
TEST_F(CliUnderWine, UpdateDeliversTheImageByteExact) {
    StartNetwork({{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24"}}});
    auto lab = network->StartLab("instrument address=10.23.0.10 mac=02-11-22-33-44-55 bootloader=stellaris\n",
                                 {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    const fs::path image = WriteImage("прошивка 1.bin", (1 << 20) + 1);

    const winetest::ProgramResult cli = prefix->Run(
        CLI,
        {"update", "--mac", "02-11-22-33-44-55", "--interface", "10.23.0.1", "--device", "10.23.0.10",
         winetest::WinePrefix::WindowsPath(image)},
        PROGRAM_LIMIT);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_NE(cli.out.find("Reading file (" + winetest::WinePrefix::WindowsPath(image) + ") to be downloaded\r\n"),
              std::string::npos)
        << cli.out;
    EXPECT_TRUE(cli.out.ends_with("Closing network connections\r\n")) << cli.out;
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    const std::string report = lab->Report();
    EXPECT_NE(report.find("bootp-reply mac=02-11-22-33-44-55 yiaddr=10.23.0.10 siaddr=10.23.0.1 "
                          "file=firmware.bin from=10.23.0.1:67"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("tftp-done mac=02-11-22-33-44-55 size=1048577 sha256=" + testnet::Sha256Of(image)),
              std::string::npos)
        << report;
    RecordProperty("one_mebibyte_update_under_wine_ms", static_cast<int>(cli.duration.count()));
    std::cout << "quorvel-cli.exe update of 1 MiB under wine took " << cli.duration.count()
              << " ms, wine's start included\n";
}

// Paths as Windows users have them: an image whose full path is longer than the 259
// characters of MAX_PATH, and a log in a Cyrillic folder under a Cyrillic name; the
// interface named as Windows names it (under wine, the Linux name of the host's veth).
TEST_F(CliUnderWine, UpdateTakesALongImagePathACyrillicLogAndAnInterfaceName) {
    StartNetwork({{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24"}}});
    auto lab = network->StartLab("instrument address=10.23.0.10 mac=02-11-22-33-44-55 bootloader=stellaris\n",
                                 {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    const fs::path deep = fs::path(std::string(120, 'a')) / std::string(120, 'b');
    ASSERT_TRUE(fs::create_directories(directory / deep));
    const fs::path image = WriteImage((deep / "прошивка.bin").string(), 70000);
    const std::string imagePath = winetest::WinePrefix::WindowsPath(image);
    ASSERT_GT(FromUtf8(imagePath).size(), 259u);
    ASSERT_TRUE(fs::create_directory(directory / "Журнал"));
    const fs::path log = directory / "Журнал" / "журнал.txt";

    const winetest::ProgramResult cli = prefix->Run(
        CLI,
        {"update", "--mac", "02-11-22-33-44-55", "--interface", "vh23", "--device", "10.23.0.10", "--log",
         winetest::WinePrefix::WindowsPath(log), imagePath},
        PROGRAM_LIMIT);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    const std::string report = lab->Report();
    EXPECT_NE(report.find("siaddr=10.23.0.1 file=firmware.bin from=10.23.0.1:67"), std::string::npos) << report;
    EXPECT_NE(report.find("tftp-done mac=02-11-22-33-44-55 size=70000 sha256=" + testnet::Sha256Of(image)),
              std::string::npos)
        << report;
    // The log under its own name (UTF-8 on Linux, so no other name can match), all of it.
    ASSERT_TRUE(fs::exists(log)) << "in the folder: " << [&] {
        std::string names;
        for (const auto& entry : fs::directory_iterator(directory / "Журнал")) names += entry.path().filename().string() + " ";
        return names;
    }();
    EXPECT_EQ(testnet::ReadFile(log), cli.out);
    EXPECT_NE(cli.out.find("Reading file (" + imagePath + ") to be downloaded\r\n"), std::string::npos) << cli.out;
}

// Without --mac and --interface one sweep finds the instrument; --quiet into a pipe shows
// only the summary.
TEST_F(CliUnderWine, UpdateFindsTheInstrumentBySweep) {
    StartNetwork({{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24"}},
                  {"vh24", {"10.24.0.1/24"}, "vl24", {"10.24.0.10/24"}}});
    auto lab = network->StartLab("instrument address=10.23.0.10 mac=02-11-22-33-44-55 bootloader=tiva\n"
                                 "instrument address=10.24.0.10 mac=02-11-22-33-44-66 bootloader=tiva\n",
                                 {"--exit-after-updates", "1"});
    ASSERT_TRUE(lab->WaitReady());
    const fs::path image = WriteImage("fw.bin", 200000);

    const winetest::ProgramResult cli = prefix->Run(
        CLI, {"update", "--device", "10.24.0.10", "--quiet", winetest::WinePrefix::WindowsPath(image)}, PROGRAM_LIMIT);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_EQ(cli.out, "");
    EXPECT_NE(cli.err.find("quorvel-cli update: 10.24.0.10 (02-11-22-33-44-66): completed: 200000 bytes in 391 "
                           "blocks, "),
              std::string::npos)
        << cli.err;
    EXPECT_NE(cli.err.find(", SHA-256 " + testnet::Sha256Of(image) + "\n"), std::string::npos) << cli.err;
    EXPECT_EQ(lab->WaitExit(milliseconds(10000)), 0);
    EXPECT_NE(lab->Report().find("tftp-done mac=02-11-22-33-44-66 size=200000 sha256=" + testnet::Sha256Of(image)),
              std::string::npos)
        << lab->Report();
}

// No boot loader answers: the run serves until Ctrl-C, then closes its sockets and exits
// 128 + SIGINT.
TEST_F(CliUnderWine, CtrlCStopsTheUpdateCleanly) {
    StartNetwork({{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24"}}});
    const fs::path image = WriteImage("fw.bin", 3000);
    const winetest::ProgramResult cli = prefix->Run(
        CLI,
        {"update", "--mac", "02-11-22-33-44-55", "--interface", "10.23.0.1", "--device", "10.23.0.10",
         winetest::WinePrefix::WindowsPath(image)},
        PROGRAM_LIMIT, "Resending \"Magic\" packet.");
    EXPECT_EQ(cli.exitCode, 130) << cli.out << cli.err;
    EXPECT_TRUE(cli.out.ends_with("Closing network connections\r\n")) << cli.out;
    EXPECT_NE(cli.err.find("stopped by SIGINT (Ctrl-C) before the boot loader asked for its address"), std::string::npos)
        << cli.err;
}

TEST_F(CliUnderWine, FailuresGiveTheirExitCodes) {
    StartNetwork({{"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24"}}});
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* errorText;
    };
    const std::string missing = winetest::WinePrefix::WindowsPath(directory / "missing.bin");
    const std::string folder = winetest::WinePrefix::WindowsPath(directory);
    const std::string image = winetest::WinePrefix::WindowsPath(WriteImage("fw.bin", 1000));
    const Case cases[] = {
        {{"update", "--device", "10.23.0.10"}, 64, "no image file given"},
        // Interface names are the adapters' names: one the host does not have is refused.
        {{"update", "--mac", "02-11-22-33-44-55", "--interface", "Ethernet 9", "--device", "10.23.0.10", image},
         64,
         "--interface Ethernet 9: no interface named 'Ethernet 9' with an IPv4 address on this host"},
        // A log in a folder that does not exist: refused before the network is touched.
        {{"update", "--mac", "02-11-22-33-44-55", "--interface", "10.23.0.1", "--device", "10.23.0.10", "--log",
          winetest::WinePrefix::WindowsPath(directory / "Нет" / "журнал.txt"), image},
         64,
         "журнал.txt: No such file or directory"},
        {{"update", "--mac", "02-11-22-33-44-55", "--interface", "10.23.0.1", "--device", "10.23.0.10", missing},
         1,
         ": No such file or directory"},
        {{"update", "--mac", "02-11-22-33-44-55", "--interface", "10.23.0.1", "--device", "10.23.0.10", folder},
         1,
         ": is a directory"},
        // A device opens but is no regular file: refused before it is read.
        {{"update", "--mac", "02-11-22-33-44-55", "--interface", "10.23.0.1", "--device", "10.23.0.10", "NUL"},
         1,
         "NUL: is not a regular file"},
        // Another program holds port 67 on the interface (see below).
        {{"update", "--mac", "02-11-22-33-44-55", "--interface", "10.23.0.1", "--device", "10.23.0.10", image},
         2,
         "the BOOTP server (UDP port 67) cannot be opened on 10.23.0.1: the port is held by another program"},
    };
    // wine lets a socket bind an address that is no address of this host (Windows refuses
    // it), so a BOOTP socket is made to fail by a port held on the interface instead.
    net::UdpSocket holder = net::UdpSocket::Create();
    ASSERT_TRUE(holder.Bind(*net::ParseAddress("10.23.0.1"), 67));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const winetest::ProgramResult cli = prefix->Run(CLI, c.arguments, PROGRAM_LIMIT);
        EXPECT_EQ(cli.exitCode, c.exitCode) << cli.out << cli.err;
        EXPECT_NE(cli.err.find(c.errorText), std::string::npos) << cli.err;
    }
}

}  // namespace

// More instruments at once than a default Winsock select() set holds (64 sockets): each
// has a data socket of its own while they all take their time over every block.
TEST_F(CliUnderWine, UpdatesAHundredInstrumentsAtOnce) {
    testnet::Link rack{"vh23", {"10.23.0.1/24"}, "vl23", {}};
    std::string config;
    std::vector<std::string> macs;
    for (int i = 0; i < 100; ++i) {
        const std::string address = "10.23.0." + std::to_string(10 + i);
        rack.labAddresses.push_back(address + "/24");
        char mac[32];
        std::snprintf(mac, sizeof mac, "02-11-22-33-44-%02X", i);
        macs.push_back(mac);
        config += "instrument address=" + address + " mac=" + mac + " bootloader=stellaris ack-delay-ms=20\n";
    }
    StartNetwork({rack});
    auto lab = network->StartLab(config, {"--exit-after-updates", "100"});
    ASSERT_TRUE(lab->WaitReady());
    const fs::path image = WriteImage("fw.bin", 20000);
    const winetest::ProgramResult cli = prefix->Run(
        CLI, {"update", "--all", "--yes", "--quiet", winetest::WinePrefix::WindowsPath(image)}, PROGRAM_LIMIT);
    EXPECT_EQ(cli.exitCode, 0) << cli.err.substr(0, 4000);
    EXPECT_EQ(lab->WaitExit(milliseconds(20000)), 0);
    const std::string report = lab->Report();
    for (const std::string& mac : macs)
        EXPECT_NE(report.find("tftp-done mac=" + mac + " size=20000 sha256=" + testnet::Sha256Of(image)),
                  std::string::npos)
            << mac;
}
