#pragma once
// RunFirmwareUpdate with its fixed settings opened up, and with a report of how the run
// ended. The window runs with the defaults; tests shorten the wait or make a socket fail.

#include "update/run_report.h"
#include "update/update_run.h"
#include "update/update_run_options.h"

// The result is that of RunFirmwareUpdate; report, when given, tells a completed transfer
// from a stopped run (both return UPDATE_DONE). Stopped by g_stopUpdate.
int RunFirmwareUpdateWithOptions(const UpdateRunOptions& options, const net::MacAddress& macAddress,
                                 net::Ipv4Address interfaceAddress, net::Ipv4Address deviceAddress,
                                 const wchar_t* filePath, LogSink logSink, ProgressSink progressSink,
                                 void* context, UpdateRunReport* report = nullptr);
