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
// Raised by a stop signal: the flag the boot service of an update watches (the command's
// own, never cleared, so a signal caught at any point stops the update).
std::atomic<int>* UpdateStopFlag();
// The process exit code for a command ended by a stop signal (128 + the signal).
int ExitCodeForStopSignal();
