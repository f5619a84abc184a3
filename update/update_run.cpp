// The update of one instrument: its image read into its own log, then the boot service
// with that one instrument, watching the window's stop flag.
#include "update/update_run.h"

#include <memory>

#include "update/firmware_image.h"
#include "update/serve_targets.h"
#include "update/update_run_with_options.h"

int RunFirmwareUpdateWithOptions(const UpdateRunOptions& options, const net::MacAddress& macAddress,
                                 net::Ipv4Address interfaceAddress, net::Ipv4Address deviceAddress,
                                 const wchar_t* filePath, LogSink logSink, ProgressSink progressSink,
                                 void* context, UpdateRunReport* report) {
    // The target holds its line buffer: keep it off the caller's stack, which may be a
    // worker thread's small one.
    auto target = std::make_unique<UpdateTarget>();
    target->macAddress = macAddress;
    target->interfaceAddress = interfaceAddress;
    target->deviceAddress = deviceAddress;
    target->log.logSink = logSink;
    target->log.progressSink = progressSink;
    target->log.context = context;

    FirmwareImage image;
    if (!ReadFirmwareImage(filePath, target->log, image)) {
        target->report.result = UPDATE_FILE_FAILED;
    } else {
        ServeTargets(options, image, nullptr, std::span(target.get(), 1), StopToken{&g_stopUpdate, true});
    }
    if (report != nullptr) *report = target->report;
    return target->report.result;
}

int RunFirmwareUpdate(const net::MacAddress& macAddress, net::Ipv4Address interfaceAddress,
                      net::Ipv4Address deviceAddress, const wchar_t* filePath, LogSink logSink,
                      ProgressSink progressSink, void* context) {
    return RunFirmwareUpdateWithOptions(UpdateRunOptions{}, macAddress, interfaceAddress, deviceAddress, filePath,
                                        logSink, progressSink, context);
}
