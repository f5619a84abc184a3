#include "app/window_logic/command_worker.h"

#include <algorithm>
#include <utility>

#include "update/update_callbacks.h"

CommandWorker::CommandWorker(Wakeups wakeups) : wakeups_(std::move(wakeups)) {}

CommandWorker::~CommandWorker() {
    if (thread_.joinable()) {
        if (activity_ == WindowActivity::Update) RequestStop();
        sweepStop_ = true;
        thread_.join();
    }
}

void CommandWorker::Start(WindowActivity activity, std::function<void()> job) {
    activity_ = activity;
    if (activity == WindowActivity::Update) stopRequested_ = false;
    thread_ = std::thread([this, job = std::move(job)] {
        job();
        if (wakeups_.jobDone) wakeups_.jobDone();
    });
}

WindowActivity CommandWorker::Finish() {
    if (thread_.joinable()) thread_.join();
    return std::exchange(activity_, WindowActivity::Idle);
}

void CommandWorker::RequestStop() {
    stopRequested_ = true;
    g_stopUpdate = 1;
}

void CommandWorker::KeepStopRaised() const {
    if (stopRequested_) g_stopUpdate = 1;
}

void CommandWorker::QueueLog(const wchar_t* text) {
    KeepStopRaised();
    // The text lives only for this call. Lines wait here until the window's thread takes
    // them all in one append: a run writes several lines per block, and one wake-up and
    // one append each would keep the window's thread far behind the transfer.
    std::lock_guard lock(reportsMutex_);
    if (text != nullptr) pending_.lines += text;
    pending_.logged = true;
    WakeLocked();
}

void CommandWorker::QueueProgress(unsigned percent) {
    // Only the latest position matters to the bar.
    std::lock_guard lock(reportsMutex_);
    pending_.position = ProgressPosition(percent);
    WakeLocked();
}

CommandWorker::Reports CommandWorker::TakeReports() {
    std::lock_guard lock(reportsMutex_);
    wakePending_ = false;
    return std::exchange(pending_, Reports{});
}

void CommandWorker::WakeLocked() {
    if (wakePending_) return;
    wakePending_ = true;
    if (wakeups_.reportsWaiting) wakeups_.reportsWaiting();
}

int ProgressPosition(unsigned percent) { return static_cast<int>(std::min(percent, 100u)); }
