#pragma once
// The main window: the device list of the latest sweep, the image file, the update
// commands, the progress bar and the log of the running update. What the commands do is
// shared with the Win32 window (app/window_logic/window_flow.h); this class shows it with
// Qt widgets.

#include <QDialog>
#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "app/qt/dialog_units.h"
#include "app/window_logic/window_flow.h"
#include "app/window_logic/window_view.h"

class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class Prompts;

// A window message for the main window, as an event: QCoreApplication::sendEvent from the
// window's thread (result filled in), or postEvent from any thread.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(unsigned message, quintptr wParam, qintptr lParam)
        : QEvent(TypeOf(message)), message(message), wParam(wParam), lParam(lParam) {}
    static QEvent::Type TypeOf(unsigned message) {
        return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message));
    }

    const unsigned message;
    const quintptr wParam;
    const qintptr lParam;
    qintptr result = 0;
};

class CQuorvelDlg : public QDialog, private WindowView {
    Q_OBJECT

public:
    using SweepFunction = WindowFlow::SweepFunction;
    using UpdateFunction = WindowFlow::UpdateFunction;

    explicit CQuorvelDlg(Prompts& prompts, QWidget* parent = nullptr);
    // Stops a running update and waits for any running command to return.
    ~CQuorvelDlg() override;

    void SetSweepFunction(SweepFunction sweep) { flow_.SetSweepFunction(std::move(sweep)); }
    void SetUpdateFunction(UpdateFunction update) { flow_.SetUpdateFunction(std::move(update)); }

    // Initialises the window (first sweep included, before it is shown) and runs it modally.
    int DoModal();
    // Icons, list columns, progress range, then the first sweep on this thread.
    bool OnInitDialog();
    // Data exchange: towards the controls writes firmwarePath into the path field (the log
    // pane is written as lines arrive); from the controls reads the path field back.
    void UpdateData(bool fromControls);

    // "Поиск": a sweep on a worker thread; the list keeps its rows until it is over.
    void RunDiscovery() { flow_.RunDiscovery(); }
    // "Выбрать".
    void ChooseFirmwareFile();
    // "Обновить": the update of the first selected instrument, on a worker thread.
    void StartFirmwareUpdate() { flow_.StartFirmwareUpdate(firmwarePath_.toStdWString()); }
    // Asks the running update to stop, without a question ("Стоп" and closing the window
    // ask first).
    virtual void RequestStop() { flow_.RequestStop(); }

    // Appends text (lines end in "\r\n" or "\n") to the log pane and scrolls it to the end;
    // null appends nothing but still scrolls. On the window's thread only.
    void AppendLog(const wchar_t* text) override;
    // 0..100; other values are held at the nearer end.
    void SetProgress(int position) override;
    // The update's callbacks; context is the window. Any thread: from a worker, the lines
    // (in the order they were written) and the latest position gathered since the window's
    // thread last looked are shown at its next turn of the event loop.
    static void LogSink(void* context, const wchar_t* text);
    static void ProgressSink(void* context, unsigned percent);

    bool IsBusy() const { return flow_.IsBusy(); }
    bool IsUpdating() const { return flow_.IsUpdating(); }
    const DeviceTable& Devices() const { return flow_.Devices(); }
    const QString& FirmwarePath() const { return firmwarePath_; }
    QString LogText() const;
    const QPixmap& Icon() const { return icon_; }
    DialogBaseUnits BaseUnits() const { return baseUnits_; }

public slots:
    // WM_SET_PROGRESS: the bar to lParam, wParam ignored; returns 0.
    qintptr OnSetProgressMessage(quintptr wParam, qintptr lParam);
    // Enter: closes the window when nothing runs.
    void accept() override;
    // Escape and the close box: closes when nothing runs; during an update asks whether to
    // stop it and closes once the run has returned; ignored during a sweep.
    void reject() override;

signals:
    // A sweep or an update started by the window has returned and the window is idle again.
    void CommandFinished();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void ConfigureDeviceList();

    // WindowView: the Qt side of the commands.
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
    void OnCommandFinished() override { emit CommandFinished(); }

    Prompts& prompts_;
    QPixmap icon_;
    DialogBaseUnits baseUnits_;
    QTableWidget* deviceList_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QLineEdit* pathField_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPlainTextEdit* logPane_ = nullptr;

    QString firmwarePath_;
    QPointer<QWidget> focusBeforeCommand_;
    // Last member: destroyed first, so a command still running ends before what it uses goes.
    WindowFlow flow_;
};
