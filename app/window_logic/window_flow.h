#pragma once
// The commands of the main window from start to finish, the same in the Qt and the Win32
// window: the first sweep and "Поиск", "Обновить" and "Стоп", closing the window while a
// command runs, and the update's reports on their way to the log pane and the bar. The
// window (a WindowView) shows what happens with its toolkit; what happens is decided here.
// No Qt, no Windows.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/window_logic/command_worker.h"
#include "app/window_logic/window_view.h"
#include "discovery/device_record.h"
#include "discovery/local_sweep.h"
#include "net/address.h"
#include "update/update_callbacks.h"

class WindowFlow {
public:
    // One sweep into the records: their count, and whether it could search at all
    // (SweepLocalNetwork by default).
    using SweepFunction = std::function<SweepOutcome(std::span<DeviceRecord, MAX_DEVICES>)>;
    // One update run, RunFirmwareUpdate's signature (RunFirmwareUpdate by default).
    using UpdateFunction =
        std::function<int(const net::MacAddress&, net::Ipv4Address,
                          net::Ipv4Address, const wchar_t*, ::LogSink, ::ProgressSink, void*)>;
    // What an update run reports through: the window's callbacks and the window as context.
    struct UpdateReporting {
        ::LogSink logSink = nullptr;
        ::ProgressSink progressSink = nullptr;
        void* context = nullptr;
    };

    WindowFlow(WindowView& view, UpdateReporting reporting);
    // Stops a running update and waits for any running command to return.
    ~WindowFlow() = default;
    WindowFlow(const WindowFlow&) = delete;
    WindowFlow& operator=(const WindowFlow&) = delete;

    void SetSweepFunction(SweepFunction sweep) { sweep_ = std::move(sweep); }
    void SetUpdateFunction(UpdateFunction update) { update_ = std::move(update); }

    // The first sweep, on the window's thread, before the window is shown.
    void SweepNow();
    // "Поиск": a sweep on the worker; the list keeps its rows until it is over.
    void RunDiscovery();
    // "Обновить": the update of the first selected instrument with the image at
    // firmwarePath, after the user's confirmation, on the worker.
    void StartFirmwareUpdate(const std::wstring& firmwarePath);
    // The update button: "Обновить" starts an update; "Стоп" asks whether to stop the
    // running one and stops it on Yes (a second click that lands on "Стоп" stops nothing
    // unasked).
    void OnUpdateButton(const std::wstring& firmwarePath);
    // Asks the running update to stop, without a question.
    void RequestStop() { worker_.RequestStop(); }
    // Escape or the close box: whether the window closes now. During an update it asks
    // whether to stop it, and on Yes closes the window once the run has returned.
    bool MayClose();
    // Enter (OK): closes only when nothing runs.
    bool MayAccept() const { return ::MayAccept(worker_.Activity()); }

    // The update's callbacks, through the window's: on the window's thread shown at once,
    // from the worker gathered for ShowReports.
    void Log(const wchar_t* text);
    void Progress(unsigned percent);
    // Window's thread: shows what the worker reported since the last call.
    void ShowReports();
    // Window's thread, when the worker's job has returned: the end of the command.
    void FinishCommand();

    WindowActivity Activity() const { return worker_.Activity(); }
    bool IsBusy() const { return worker_.IsBusy(); }
    bool IsUpdating() const { return worker_.Activity() == WindowActivity::Update; }
    const DeviceTable& Devices() const { return *devices_; }

private:
    void Start(WindowActivity activity, std::function<void()> job);
    // Asks question; on Yes stops the update if it still runs. Whether the answer was Yes.
    bool AskToStop(const wchar_t* question);

    WindowView& view_;
    UpdateReporting reporting_;
    SweepFunction sweep_;
    UpdateFunction update_;
    std::unique_ptr<DeviceTable> devices_;     // the latest sweep; row i shows record i
    std::unique_ptr<DeviceTable> sweepTable_;  // written by a sweep on the worker thread
    SweepOutcome sweepOutcome_;                // of the sweep on the worker thread
    bool closeWhenIdle_ = false;
    // Last member: destroyed first, so a job still running ends before what it uses goes.
    CommandWorker worker_;
};
