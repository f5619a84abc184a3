#pragma once
// The main window of the Windows build, on the Win32 dialog manager with the template
// IDD_MAIN_DIALOG of quorvel.rc: the device list of the latest sweep, the image file, the
// update commands, the progress bar and the log of the running update. What it decides
// about its commands is shared with the Qt window (app/window_commands.h,
// app/command_worker.h).

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app/command_worker.h"
#include "discovery/device_record.h"
#include "discovery/local_sweep.h"

class CQuorvelDlg {
public:
    explicit CQuorvelDlg(HINSTANCE instance);
    virtual ~CQuorvelDlg();
    CQuorvelDlg(const CQuorvelDlg&) = delete;
    CQuorvelDlg& operator=(const CQuorvelDlg&) = delete;

    // Runs the window modally; the first sweep runs while it is initialised, before it shows.
    INT_PTR DoModal();

    // "Поиск": a sweep on a worker thread; the list keeps its rows until it is over.
    void RunDiscovery();
    // "Выбрать": the Open dialog with "*.bin" in its name field.
    void ChooseFirmwareFile();
    // "Обновить": the update of the first selected instrument, on a worker thread.
    void StartFirmwareUpdate();
    // Asks the running update to stop ("Стоп", or closing the window during an update).
    virtual void RequestStop();

    // Appends text (lines end in "\r\n" or "\n") to the log pane and scrolls it to the end;
    // null appends nothing but still scrolls. On the window's thread only.
    void AppendLog(const wchar_t* text);
    // 0..100; other values are held at the nearer end.
    void SetProgress(int position);
    // The update's callbacks; context is the window. Any thread: from a worker, the lines
    // and the latest position are shown by the window's thread REPORT_FLUSH_INTERVAL_MS later.
    static void LogSink(void* context, const wchar_t* text);
    static void ProgressSink(void* context, unsigned percent);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Sets a message's result and says it was handled.
    INT_PTR Result(LRESULT result);

    BOOL OnInitDialog();
    void OnCommand(int id);
    bool OnPaint();
    void OnOk();
    void OnCancel();
    void UpdateData(bool fromControls);

    void ConfigureDeviceList();
    void RebuildDeviceList();
    void SweepNow();
    // A sweep that could open no socket searched nothing: said so, once for that sweep.
    void ShowSearchFailed();
    int FirstSelectedRow() const;
    void StartWorker(WindowActivity activity, std::function<void()> job);
    void FinishWorker();
    void FlushReports();
    void ShowControlsFor(WindowActivity activity);
    HWND Item(int id) const { return GetDlgItem(window_, id); }

    HINSTANCE instance_;
    HWND window_ = nullptr;
    DWORD windowThread_ = 0;
    HICON icon_ = nullptr;
    std::wstring firmwarePath_;
    std::unique_ptr<DeviceTable> devices_;     // the latest sweep; row i shows record i
    std::unique_ptr<DeviceTable> sweepTable_;  // written by a sweep on the worker thread
    SweepOutcome sweepOutcome_;                // of the sweep on the worker thread
    bool closeWhenIdle_ = false;
    HWND focusBeforeCommand_ = nullptr;
    // Last member: destroyed first, so a job still running ends before what it uses goes.
    CommandWorker worker_;
};
