#pragma once
// The main window of the Windows build, on the Win32 dialog manager with the template
// IDD_MAIN_DIALOG of quorvel.rc: the device list of the latest sweep, the image file, the
// update commands, the progress bar and the log of the running update. What the commands
// do is shared with the Qt window (app/window_logic/window_flow.h); this class shows it
// with the Win32 controls.

#include <windows.h>

#include <string>

#include "app/window_logic/window_flow.h"
#include "app/window_logic/window_view.h"

class CQuorvelDlg : private WindowView {
public:
    explicit CQuorvelDlg(HINSTANCE instance);
    virtual ~CQuorvelDlg();
    CQuorvelDlg(const CQuorvelDlg&) = delete;
    CQuorvelDlg& operator=(const CQuorvelDlg&) = delete;

    // Runs the window modally; the first sweep runs while it is initialised, before it shows.
    INT_PTR DoModal();

    // "Поиск": a sweep on a worker thread; the list keeps its rows until it is over.
    void RunDiscovery() { flow_.RunDiscovery(); }
    // "Выбрать": the Open dialog with "*.bin" in its name field.
    void ChooseFirmwareFile();
    // "Обновить": the update of the first selected instrument, on a worker thread.
    void StartFirmwareUpdate() { flow_.StartFirmwareUpdate(firmwarePath_); }
    // Asks the running update to stop, without a question ("Стоп" and closing the window
    // ask first).
    virtual void RequestStop() { flow_.RequestStop(); }

    // Appends text (lines end in "\r\n" or "\n") to the log pane and scrolls it to the end;
    // null appends nothing but still scrolls. On the window's thread only.
    void AppendLog(const wchar_t* text) override;
    // 0..100; other values are held at the nearer end.
    void SetProgress(int position) override;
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
    // Moves the keyboard focus to a control as the dialog manager does.
    void FocusControl(HWND control);
    HWND Item(int id) const { return GetDlgItem(window_, id); }

    // WindowView: the Win32 side of the commands.
    void ShowDevices(const DeviceTable& devices) override;
    int FirstSelectedRow() const override;
    bool AskYesNo(const wchar_t* question) override;
    void ShowSearchFailed() override;
    void ShowSearchFailedOnceShown() override;
    void ClearReport() override;
    void ShowControls(const CommandControls& controls) override;
    void SaveFocus() override;
    void RestoreFocus() override;
    void CloseWindow() override;
    void PostReportsWaiting() override;
    void PostCommandDone() override;
    bool OnWindowThread() const override;

    HINSTANCE instance_;
    HWND window_ = nullptr;
    DWORD windowThread_ = 0;
    HICON icon_ = nullptr;
    std::wstring firmwarePath_;
    HWND focusBeforeCommand_ = nullptr;
    // Last member: destroyed first, so a command still running ends before what it uses goes.
    WindowFlow flow_;
};
