#pragma once
// One firmware update of one instrument, from reading the image to the last ACK.

#include <cstdint>

#include "net/address.h"
#include "update/run_report.h"
#include "update/update_callbacks.h"

int RunFirmwareUpdate(const net::MacAddress& macAddress, net::Ipv4Address interfaceAddress,
                      net::Ipv4Address deviceAddress, const wchar_t* filePath, LogSink logSink,
                      ProgressSink progressSink, void* context);
