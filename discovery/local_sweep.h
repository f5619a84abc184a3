#pragma once
// One discovery sweep of every local interface, from opening the sockets to closing them:
// the sweep that the window and the command line run.

#include <span>

#include "discovery/device_record.h"
#include "discovery/discovery_engine.h"
#include "net/socket_error.h"

struct SweepOutcome {
    int count = 0;          // records written from records[0]
    int socketsOpened = 0;  // port-23 sockets the sweep could open; -1: no address table
    // With no socket opened: why the last one could not be (permission, port held).
    net::SocketError openError = net::SocketError::None;
    // Whether the sweep could listen at all: with no socket, an empty list means nothing.
    bool Searched() const { return socketsOpened > 0; }
};

SweepOutcome SweepLocalNetwork(std::span<DeviceRecord, MAX_DEVICES> records, const SweepControl& control = {},
                               const DiscoveryTimeouts& timeouts = {});
