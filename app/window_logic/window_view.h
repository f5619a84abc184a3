#pragma once
// What the commands of the main window (WindowFlow) ask of the window that shows them: the
// toolkit's side of the device list, the message boxes, the log pane, the bar, the controls
// and the window's own thread. The Qt and the Win32 window each implement it. No Qt, no
// Windows.

#include "app/window_logic/window_commands.h"
#include "discovery/device_record.h"

class WindowView {
public:
    // The list shows the table anew, row i record i, with nothing selected.
    virtual void ShowDevices(const DeviceTable& devices) = 0;
    // The selected row with the lowest index; -1 when none is.
    virtual int FirstSelectedRow() const = 0;
    // A question with the buttons Yes and No, captioned with the application's name; true for
    // Yes. Runs a nested event loop: anything may have happened when it returns.
    virtual bool AskYesNo(const wchar_t* question) = 0;
    // A sweep could open no port-23 socket: the message box with the platform's remedy.
    virtual void ShowSearchFailed() = 0;
    // The same, for the first sweep, which runs before the window is on the screen: shown
    // once it is.
    virtual void ShowSearchFailedOnceShown() = 0;

    // Before an update: the log pane empty, the bar at 0, the path field rewritten.
    virtual void ClearReport() = 0;
    // Appends text (lines end in "\r\n" or "\n") to the log pane and scrolls it to the end;
    // null appends nothing but still scrolls.
    virtual void AppendLog(const wchar_t* text) = 0;
    // 0..100.
    virtual void SetProgress(int position) = 0;

    // Enables the controls as given (the focus never left on a disabled one) and names the
    // update button.
    virtual void ShowControls(const CommandControls& controls) = 0;
    // The control that has the focus as a command starts gets it back when it ends.
    virtual void SaveFocus() = 0;
    virtual void RestoreFocus() = 0;
    // Ends the window as Cancel does.
    virtual void CloseWindow() = 0;

    // From the worker thread: the window's thread should call WindowFlow::ShowReports
    // REPORT_FLUSH_INTERVAL_MS from now.
    virtual void PostReportsWaiting() = 0;
    // From the worker thread, after its last report: the window's thread should call
    // WindowFlow::FinishCommand.
    virtual void PostCommandDone() = 0;
    virtual bool OnWindowThread() const = 0;
    // A command has ended and the window is idle again.
    virtual void OnCommandFinished() {}

protected:
    ~WindowView() = default;
};
