// The worker both windows run their commands on: what an update reports reaches the
// window's thread in order and in batches, one wake-up per batch, the latest progress
// only; a stop request outlives the run's own clearing of the flag; Finish waits for the
// job and says which command ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/window_logic/command_worker.h"
#include "update/update_callbacks.h"

namespace {

// Counts the worker's wake-ups and lets the test wait (bounded) for the job's end.
struct Window {
    std::mutex mutex;
    std::condition_variable changed;
    int reportWakeups = 0;
    bool jobDone = false;

    CommandWorker::Wakeups Wakeups() {
        return {[this] {
                    std::lock_guard lock(mutex);
                    ++reportWakeups;
                },
                [this] {
                    std::lock_guard lock(mutex);
                    jobDone = true;
                    changed.notify_all();
                }};
    }
    bool WaitJobDone() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return jobDone; });
    }
    int ReportWakeups() {
        std::lock_guard lock(mutex);
        return reportWakeups;
    }
};

TEST(CommandWorker, ReportsArriveInOrderInOneBatchWithTheLatestProgress) {
    Window window;
    CommandWorker worker(window.Wakeups());
    worker.Start(WindowActivity::Update, [&worker] {
        worker.QueueLog(L"Reading file (a.bin) to be downloaded\r\n");
        worker.QueueProgress(10);
        worker.QueueLog(nullptr);  // nothing to add, but the pane still scrolls
        worker.QueueLog(L"... Sending TFTP data packet (Block 1)\r\n");
        worker.QueueProgress(250);  // held at 100
    });
    EXPECT_TRUE(worker.IsBusy());
    ASSERT_TRUE(window.WaitJobDone());
    EXPECT_EQ(worker.Finish(), WindowActivity::Update);
    EXPECT_FALSE(worker.IsBusy());
    EXPECT_EQ(window.ReportWakeups(), 1);

    const CommandWorker::Reports reports = worker.TakeReports();
    EXPECT_EQ(reports.lines, L"Reading file (a.bin) to be downloaded\r\n... Sending TFTP data packet (Block 1)\r\n");
    EXPECT_TRUE(reports.logged);
    EXPECT_EQ(reports.position, 100);

    // Taken: nothing waits, and the next report wakes the window again.
    const CommandWorker::Reports none = worker.TakeReports();
    EXPECT_FALSE(none.logged);
    EXPECT_FALSE(none.position.has_value());
    worker.QueueLog(nullptr);
    EXPECT_EQ(window.ReportWakeups(), 2);
    EXPECT_TRUE(worker.TakeReports().logged);
}

TEST(CommandWorker, AStopRequestIsRaisedAgainAfterTheRunClearsIt) {
    Window window;
    CommandWorker worker(window.Wakeups());
    g_stopUpdate = 0;
    std::atomic<bool> requested{false};
    worker.Start(WindowActivity::Update, [&] {
        while (!requested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_stopUpdate = 0;  // the run clears the flag once its sockets are open
        worker.QueueLog(L"Waiting for packet ...\r\n");
    });
    worker.RequestStop();
    EXPECT_EQ(g_stopUpdate, 1);
    requested = true;
    ASSERT_TRUE(window.WaitJobDone());
    worker.Finish();
    EXPECT_EQ(g_stopUpdate, 1);

    // A new update starts without the old request.
    g_stopUpdate = 0;
    window.jobDone = false;
    worker.Start(WindowActivity::Update, [&worker] { worker.QueueLog(L"line\r\n"); });
    ASSERT_TRUE(window.WaitJobDone());
    worker.Finish();
    EXPECT_EQ(g_stopUpdate, 0);
}

TEST(CommandWorker, DestroyingItEndsARunningSweep) {
    Window window;
    std::atomic<bool> ended{false};
    {
        CommandWorker worker(window.Wakeups());
        const std::atomic<bool>* stop = worker.SweepStopFlag();
        worker.Start(WindowActivity::Sweep, [stop, &ended] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!*stop && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ended = stop->load();
        });
    }
    EXPECT_TRUE(ended);
}

}  // namespace
