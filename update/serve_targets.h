#pragma once
// The boot service of a run: one boot server per local interface address, serving every
// instrument of the run from one wait loop, each to its own ending.

#include <atomic>
#include <functional>
#include <span>

#include "update/firmware_image.h"
#include "update/update_run_options.h"
#include "update/update_target.h"

// How a run is told to stop: a flag raised from any thread or a signal handler. The
// window's flag is cleared once the first boot server's sockets are open, so that a stop
// asked before then has no effect; a command line's is never cleared.
struct StopToken {
    std::atomic<int>* flag = nullptr;
    bool clearedOnceServing = false;

    bool Raised() const { return flag != nullptr && flag->load() != 0; }
};

// Serves image to every target (macAddress, interfaceAddress, deviceAddress and log set
// by the caller) and returns when each has ended: completed, stopped, out of its limits,
// or unable to start (report.result 2..4, when its boot server's sockets could not be
// opened). imagePath, when given, is named in each target's log as the file read (the
// caller that read it with ReadFirmwareImage into that log passes null). afterEachPass,
// when given, is called after every pass of the loop (a front end redraws from it).
void ServeTargets(const UpdateRunOptions& options, const FirmwareImage& image, const wchar_t* imagePath,
                  std::span<UpdateTarget> targets, StopToken stop,
                  const std::function<void()>& afterEachPass = {});
