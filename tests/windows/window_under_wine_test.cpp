// The Windows window end to end: quorvel.exe under wine, on an X server of its own, in a
// private network with the simulated instruments (quorvel-lab) on the far side of a veth,
// driven from a second Windows program (quorvel-window-driver.exe) as a user would: the
// first sweep's rows, an update to completion, "Стоп" and its question (Yes on a stalled
// transfer, No on a slow one, which then completes), WM_SET_PROGRESS from another process,
// and closing during an update.
//
// The Windows programs come from the Windows build tree (winetest::WindowsBuildDirectory),
// and run in a wine prefix of this test's own, whose server starts in the test's network.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/test_network.h"
#include "tests/windows/wine_program.h"

namespace {

namespace fs = std::filesystem;

// Three instruments with boot loaders; the second stops acknowledging after three blocks,
// the third acknowledges each block 10 ms late (an update of it takes some seconds).
const char* const LAB_CONFIG =
    "instrument address=10.23.0.10 type=1 number=0x2A mac=02-11-22-33-44-55 version=0x00020005 "
    "description=Meter%20M-1 bootloader=stellaris\n"
    "instrument address=10.23.0.11 type=2 number=7 mac=02-11-22-33-44-56 version=131077 "
    "description=%CF%F0%E8%E1%EE%F0 bootloader=tiva silent-after=3\n"
    "instrument address=10.23.0.12 type=1 number=9 mac=02-11-22-33-44-57 version=0x00010000 "
    "description=Slow bootloader=stellaris ack-delay-ms=10\n";
const char* const STOP_QUESTION = "asked Идёт обновление встроенного программного обеспечения. Остановить его?";
// 257 blocks: the log of its update (about 45,000 characters) outgrows an edit control's
// default limit of 32,767, which would silently drop the last lines.
constexpr int IMAGE_SIZE = 256 * 512 + 100;
// Every step of the driver bounds its own waits well within this.
constexpr std::chrono::milliseconds DRIVER_LIMIT{150000};
constexpr auto WINDOW_EXIT_LIMIT = std::chrono::seconds(30);
const char* const WINDOW_PROGRAM = "app/win32/quorvel.exe";
const char* const DRIVER_PROGRAM = "tests/win32/quorvel-window-driver.exe";

// An X server of this test's own; its display name once it is ready.
class XServer {
public:
    XServer() {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes its display number when it accepts clients; bounded by its exit or 20 s.
        fcntl(ready[0], F_SETFL, O_NONBLOCK);
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            char buffer[16];
            const ssize_t got = read(ready[0], buffer, sizeof buffer);
            if (got > 0) number.append(buffer, static_cast<std::size_t>(got));
            if (got == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(ready[0]);
        if (!number.empty() && number.find('\n') != std::string::npos) {
            display_ = ":" + number.substr(0, number.find('\n'));
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int pid = pid_;
            if (testnet::WaitForChild(pid, std::chrono::seconds(5)) < 0 && pid > 0) {
                kill(pid, SIGKILL);
                testnet::WaitForChild(pid, std::chrono::seconds(5));
            }
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& Display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class WindowUnderWineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path build = winetest::WindowsBuildDirectory();
        ASSERT_TRUE(fs::exists(build / WINDOW_PROGRAM) && fs::exists(build / DRIVER_PROGRAM))
            << "the Windows window is missing from " << build << " (make windows)";

        testnet::EnterPrivateNetwork();
        network = new testnet::TestNetwork(std::vector<testnet::Link>{
            {"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24", "10.23.0.11/24", "10.23.0.12/24"}}});
        lab = network->StartLab(LAB_CONFIG).release();
        ASSERT_TRUE(lab->WaitReady());

        char pattern[] = "/tmp/qv-wine-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        image = directory / "firmware.bin";
        std::ofstream out(image, std::ios::binary);
        for (int i = 0; i < IMAGE_SIZE; ++i) out.put(static_cast<char>((i * 7 + i / 512) & 0xFF));
        out.close();

        xserver = new XServer();
        ASSERT_FALSE(xserver->Display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", xserver->Display().c_str(), 1);
        wine = new winetest::WinePrefix();
        ASSERT_TRUE(wine->IsReady());
        windowPid = wine->Start(WINDOW_PROGRAM, {});
        ASSERT_GT(windowPid, 0);
    }

    static void TearDownTestSuite() {
        delete wine;  // ends the window too, if it still runs
        if (windowPid > 0) testnet::WaitForChild(windowPid, WINDOW_EXIT_LIMIT);
        delete xserver;
        delete lab;
        delete network;
        wine = nullptr;
        xserver = nullptr;
        lab = nullptr;
        network = nullptr;
        std::error_code ignored;
        if (!directory.empty()) fs::remove_all(directory, ignored);
    }

    // One step of the driver: its exit status and standard output.
    static winetest::ProgramResult Drive(const std::vector<std::string>& args) {
        return wine->Run(DRIVER_PROGRAM, args, DRIVER_LIMIT);
    }

    static inline fs::path directory;
    static inline fs::path image;
    static inline testnet::TestNetwork* network = nullptr;
    static inline testnet::LabProcess* lab = nullptr;
    static inline XServer* xserver = nullptr;
    static inline winetest::WinePrefix* wine = nullptr;
    static inline int windowPid = -1;
};

// In the order the tests run: the window is one for all of them, as for a user.
TEST_F(WindowUnderWineTest, A_FirstSweepListsBothInstruments) {
    const winetest::ProgramResult rows = Drive({"rows"});
    ASSERT_EQ(rows.exitCode, 0) << rows.out << rows.err;
    std::vector<std::string> lines = Lines(rows.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "10.23.0.10\t02-11-22-33-44-55\t0000002A\t2.5\tMeter M-1",
                         "10.23.0.11\t02-11-22-33-44-56\t00000007\t131077\tПрибор",
                         "10.23.0.12\t02-11-22-33-44-57\t00000009\t1.0\tSlow",
                     }));
}

TEST_F(WindowUnderWineTest, B_UpdateRunsToCompletion) {
    const std::string path = winetest::WinePrefix::WindowsPath(image);
    const winetest::ProgramResult update = Drive({"update", "10.23.0.10", path});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_EQ(Lines(update.out), (std::vector<std::string>{
                                        "progress 100",
                                        "first Reading file (" + path + ") to be downloaded",
                                        "last Closing network connections",
                                        "reading-lines 1",
                                        "scrolled-to-end 1",
                                    }));
    const std::string sha = testnet::Sha256Of(image);
    ASSERT_EQ(sha.size(), 64u);
    EXPECT_NE(lab->Report().find("tftp-done mac=02-11-22-33-44-55 size=" + std::to_string(IMAGE_SIZE) +
                                 " sha256=" + sha),
              std::string::npos)
        << lab->Report();
}

TEST_F(WindowUnderWineTest, C_StopAnsweredYesEndsAStalledTransfer) {
    const winetest::ProgramResult stop =
        Drive({"stop", "10.23.0.11", winetest::WinePrefix::WindowsPath(image), "yes"});
    ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    const std::vector<std::string> lines = Lines(stop.out);
    ASSERT_EQ(lines.size(), 6u) << stop.out;
    EXPECT_EQ(lines[0], STOP_QUESTION);
    const int progress = std::atoi(lines[1].substr(std::string("progress ").size()).c_str());
    EXPECT_GT(progress, 0);
    EXPECT_LT(progress, 100);
    EXPECT_EQ(lines[3], "last Closing network connections");
    EXPECT_EQ(lab->Report().find("tftp-done mac=02-11-22-33-44-56"), std::string::npos);
}

TEST_F(WindowUnderWineTest, D_StopAnsweredNoLetsTheUpdateComplete) {
    const std::string path = winetest::WinePrefix::WindowsPath(image);
    const winetest::ProgramResult stop = Drive({"stop", "10.23.0.12", path, "no"});
    ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_EQ(Lines(stop.out), (std::vector<std::string>{
                                      STOP_QUESTION,
                                      "still-updating 1",
                                      "progress 100",
                                      "first Reading file (" + path + ") to be downloaded",
                                      "last Closing network connections",
                                      "reading-lines 1",
                                      "scrolled-to-end 1",
                                  }));
    EXPECT_NE(lab->Report().find("tftp-done mac=02-11-22-33-44-57 size=" + std::to_string(IMAGE_SIZE) +
                                 " sha256=" + testnet::Sha256Of(image)),
              std::string::npos)
        << lab->Report();
}

TEST_F(WindowUnderWineTest, E_SetProgressMessageFromAnotherProcess) {
    // Any sender may set the bar; a position past 100 fills it; wParam is ignored.
    const winetest::ProgramResult messages = Drive({"messages"});
    ASSERT_EQ(messages.exitCode, 0) << messages.out << messages.err;
    EXPECT_EQ(Lines(messages.out), (std::vector<std::string>{
                                          "set-progress 50 0 50",
                                          "set-progress 150 0 100",
                                      }));
}

TEST_F(WindowUnderWineTest, F_ClosingDuringAnUpdateAsksAndStopsIt) {
    const std::string question =
        "asked Идёт обновление встроенного программного обеспечения. Остановить его и закрыть окно?";
    const winetest::ProgramResult close = Drive({"close-during-update", "10.23.0.11", winetest::WinePrefix::WindowsPath(image)});
    ASSERT_EQ(close.exitCode, 0) << close.out << close.err;
    EXPECT_EQ(Lines(close.out), (std::vector<std::string>{question, "still-updating 1", question}));
    // The update stopped, the window closed, and the program ended by itself.
    EXPECT_EQ(testnet::WaitForChild(windowPid, WINDOW_EXIT_LIMIT), 0);
    EXPECT_EQ(lab->Report().find("tftp-done mac=02-11-22-33-44-56"), std::string::npos);
}

}  // namespace
