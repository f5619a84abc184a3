/*
 * Drives the main window's commands through a WindowView and one CommandWorker. A sweep or update
 * runs as a job on the worker. Its callbacks arrive through Log and Progress, which show at once
 * on the window's thread or else queue for ShowReports. The jobDone wake-up asks the window's
 * thread to call FinishCommand. A sweep on the worker fills sweepTable_, which is swapped into
 * devices_ only when the sweep finishes, so the shown rows keep matching devices_ meanwhile.
 */
#include "app/window_logic/window_flow.h"

#include <algorithm>
#include <utility>

#include "app/window_logic/window_texts.h"
#include "update/update_run.h"

WindowFlow::WindowFlow(WindowView& view, UpdateReporting reporting)
    : view_(view),
      reporting_(reporting),
      sweep_([this](std::span<DeviceRecord, MAX_DEVICES> records) {
          // The sweep watches the worker's sweep-stop flag, which the worker raises when it is
          // destroyed, so a running sweep ends at shutdown.
          return SweepLocalNetwork(records, SweepControl{worker_.SweepStopFlag(), {}, {}});
      }),
      update_(RunFirmwareUpdate),
      devices_(std::make_unique<DeviceTable>()),
      sweepTable_(std::make_unique<DeviceTable>()),
      worker_(CommandWorker::Wakeups{[this] { view_.PostReportsWaiting(); },
                                     [this] { view_.PostCommandDone(); }}) {}

void WindowFlow::SweepNow() {
    // A missing sweep function yields a default SweepOutcome. The clamp to 0..MAX_DEVICES keeps
    // the shown count within the table.
    const SweepOutcome outcome = sweep_ ? sweep_(devices_->records) : SweepOutcome{};
    devices_->count = std::clamp(outcome.count, 0, MAX_DEVICES);
    view_.ShowDevices(*devices_);
    // SweepNow runs before the window is shown, so the view defers the failure message.
    if (!outcome.Searched()) view_.ShowSearchFailedOnceShown();
}

void WindowFlow::RunDiscovery() {
    if (IsBusy()) return;
    // The sweep fills a table of its own; the list keeps the earlier rows until it is over.
    Start(WindowActivity::Sweep, [this] {
        sweepOutcome_ = sweep_ ? sweep_(sweepTable_->records) : SweepOutcome{};
        sweepTable_->count = std::clamp(sweepOutcome_.count, 0, MAX_DEVICES);
    });
}

void WindowFlow::StartFirmwareUpdate(const std::wstring& firmwarePath) {
    const auto mayStart = [&] {
        return MayStartUpdate(worker_.Activity(), view_.FirstSelectedRow(), devices_->count,
                              firmwarePath.empty());
    };
    if (!mayStart()) return;
    // The row is read before the question and rechecked afterwards against the current count. The
    // record is then copied into the job, so a later swap of devices_ cannot change what the job
    // uses.
    const int row = view_.FirstSelectedRow();
    if (!view_.AskYesNo(CONFIRM_UPDATE_TEXT)) return;
    // The question runs its own event loop; the state may have changed under it.
    if (!mayStart()) return;

    view_.ClearReport();
    const DeviceRecord record = devices_->records[static_cast<std::size_t>(row)];
    Start(WindowActivity::Update, [this, record, path = firmwarePath] {
        if (update_) {
            update_(record.mac, record.interfaceAddress, record.address, path.c_str(),
                    reporting_.logSink, reporting_.progressSink, reporting_.context);
        }
    });
}

void WindowFlow::OnUpdateButton(const std::wstring& firmwarePath) {
    if (IsUpdating()) {
        AskToStop(CONFIRM_STOP_TEXT);
    } else {
        StartFirmwareUpdate(firmwarePath);
    }
}

bool WindowFlow::AskToStop(const wchar_t* question) {
    if (!view_.AskYesNo(question)) return false;
    // The run may have returned while the question was open.
    if (IsUpdating()) RequestStop();
    return true;
}

bool WindowFlow::MayClose() {
    switch (OnCloseRequested(worker_.Activity())) {
        case CloseRequest::Close: return true;
        case CloseRequest::Ignore: return false;
        case CloseRequest::AskToStopUpdate:
            if (!AskToStop(CONFIRM_STOP_AND_CLOSE_TEXT)) return false;
            // If the run returned while the question was open, the window closes at once.
            if (!IsBusy()) return true;
            // Closed once the stopped run has returned (FinishCommand).
            closeWhenIdle_ = true;
            return false;
    }
    return false;
}

void WindowFlow::Log(const wchar_t* text) {
    if (view_.OnWindowThread()) {
        worker_.KeepStopRaised();
        view_.AppendLog(text);
        return;
    }
    worker_.QueueLog(text);
}

void WindowFlow::Progress(unsigned percent) {
    if (view_.OnWindowThread()) {
        view_.SetProgress(ProgressPosition(percent));
        return;
    }
    worker_.QueueProgress(percent);
}

void WindowFlow::ShowReports() {
    const CommandWorker::Reports reports = worker_.TakeReports();
    // An empty batch still appends when the callback ran, so a null text from the worker still
    // scrolls the pane.
    if (reports.logged) view_.AppendLog(reports.lines.c_str());
    if (reports.position) view_.SetProgress(*reports.position);
}

void WindowFlow::Start(WindowActivity activity, std::function<void()> job) {
    view_.SaveFocus();
    view_.ShowControls(ControlsFor(activity));
    worker_.Start(activity, std::move(job));
}

void WindowFlow::FinishCommand() {
    const WindowActivity finished = worker_.Finish();
    // A done wake-up with no job running finishes nothing.
    if (finished == WindowActivity::Idle) return;
    // Whatever the job reported last is shown before the window is idle again.
    ShowReports();
    if (finished == WindowActivity::Sweep) {
        std::swap(devices_, sweepTable_);
        view_.ShowDevices(*devices_);
    }
    // The failure message is shown only when the window is not closing.
    const bool searchFailed = finished == WindowActivity::Sweep && !sweepOutcome_.Searched();
    view_.ShowControls(ControlsFor(WindowActivity::Idle));
    view_.RestoreFocus();
    if (closeWhenIdle_) {
        closeWhenIdle_ = false;
        view_.CloseWindow();
    } else if (searchFailed) {
        view_.ShowSearchFailed();
    }
    view_.OnCommandFinished();
}
