#pragma once
// The one command of the main window that runs off the window's thread (a sweep after the
// first, or an update) and what an update reports while it runs. Both windows (Qt and
// Win32) use it; they differ only in how they wake their own thread. No Qt, no Windows.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

enum class WindowActivity { Idle, Sweep, Update };

// How long the worker's reports gather before the window's thread shows them: often enough
// to look live, seldom enough that laying out and painting the log stays a small share of
// the machine during a transfer.
constexpr int REPORT_FLUSH_INTERVAL_MS = 20;

class CommandWorker {
public:
    // What the worker reported since the window's thread last looked.
    struct Reports {
        std::wstring lines;   // in the order they were written
        bool logged = false;  // the log callback ran (a null text still scrolls the pane)
        std::optional<int> position;  // the latest progress, 0..100
    };

    struct Wakeups {
        // From the worker: the window's thread should call TakeReports in
        // REPORT_FLUSH_INTERVAL_MS. Called once per batch.
        std::function<void()> reportsWaiting;
        // From the worker, after its last report: the window's thread should call Finish.
        std::function<void()> jobDone;
    };

    explicit CommandWorker(Wakeups wakeups);
    // Stops a running update, ends a running sweep, and waits for the thread.
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    // Window's thread, while idle: runs job on a new thread.
    void Start(WindowActivity activity, std::function<void()> job);
    // Window's thread, on jobDone: waits for the thread; the activity that ended (Idle when
    // none ran). The window is idle afterwards.
    WindowActivity Finish();

    WindowActivity Activity() const { return activity_; }
    bool IsBusy() const { return activity_ != WindowActivity::Idle; }

    // Asks the running update to stop: raises g_stopUpdate, and raises it again with every
    // line it logs, since the run clears the flag once its sockets are open.
    void RequestStop();
    // Raised when the worker is destroyed: a sweep still running ends at once.
    const std::atomic<bool>* SweepStopFlag() const { return &sweepStop_; }

    // The update's callbacks, from the worker thread; the text is copied.
    void QueueLog(const wchar_t* text);
    void QueueProgress(unsigned percent);
    // Keeps g_stopUpdate raised after a stop request (see RequestStop); any thread.
    void KeepStopRaised() const;
    // Window's thread: everything queued since the last call.
    Reports TakeReports();

private:
    // Asks the window's thread, once per batch, to take the reports.
    void WakeLocked();

    Wakeups wakeups_;
    WindowActivity activity_ = WindowActivity::Idle;  // window's thread only
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> sweepStop_{false};

    std::mutex reportsMutex_;
    Reports pending_;
    bool wakePending_ = false;
};

// Progress from an update, 0..100, as the bar takes it.
int ProgressPosition(unsigned percent);
