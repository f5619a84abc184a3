#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP stop what the command is doing, cleanly: a sweep
// ends with what it has, an update through its normal ending (sockets closed). SIGPIPE is
// ignored, so that a reader of the log that goes away cannot kill an update half-way; the
// command notices the failed write instead.

#include <atomic>

void InstallStopSignals();
// The stop signal caught so far, 0 when none.
int CaughtStopSignal();
// Raised by a stop signal: the flag a sweep watches.
const std::atomic<bool>* SweepStopFlag();
// The update run clears its stop flag once its sockets are open: a signal caught before
// that is raised again by the next call (the log and progress sinks call it).
void KeepUpdateStopRaised();
// The process exit code for a command ended by a stop signal (128 + the signal).
int ExitCodeForStopSignal();
