/*
 * Decides the main window's commands from what it is doing now: whether an update may start, which
 * controls stay usable, and what a close request or Enter does. Each function depends only on its
 * arguments.
 */
#include "app/window_commands.h"

bool MayStartUpdate(WindowActivity activity, int firstSelectedRow, int deviceCount,
                    bool firmwarePathEmpty) {
    if (activity != WindowActivity::Idle) return false;
    if (firstSelectedRow < 0 || firstSelectedRow >= deviceCount) return false;
    return !firmwarePathEmpty;
}

CommandControls ControlsFor(WindowActivity activity) {
    const bool idle = activity == WindowActivity::Idle;
    CommandControls controls;
    controls.deviceList = idle;
    controls.browse = idle;
    controls.search = idle;
    // The update button stays enabled during an update, where it acts as the stop button; only a
    // sweep disables it.
    controls.update = activity != WindowActivity::Sweep;
    controls.updateButtonStops = activity == WindowActivity::Update;
    return controls;
}

CloseRequest OnCloseRequested(WindowActivity activity) {
    switch (activity) {
        case WindowActivity::Idle: return CloseRequest::Close;
        case WindowActivity::Sweep: return CloseRequest::Ignore;
        case WindowActivity::Update: return CloseRequest::AskToStopUpdate;
    }
    return CloseRequest::Ignore;
}

bool MayAccept(WindowActivity activity) { return activity == WindowActivity::Idle; }
