/*
 * Maps the window's activity to its command decisions for both windows, and uses the template's
 * tab order to choose where the focus goes when a command disables the focused control.
 */
#include "app/window_logic/window_commands.h"

#include "app/window_logic/dialog_template.h"

bool MayStartUpdate(WindowActivity activity, int firstSelectedRow, int deviceCount,
                    bool firmwarePathEmpty) {
    if (activity != WindowActivity::Idle) return false;
    // Both -1 (no selection) and a row past the latest sweep's count fail here; for example, row 5
    // with 5 devices.
    if (firstSelectedRow < 0 || firstSelectedRow >= deviceCount) return false;
    return !firmwarePathEmpty;
}

CommandControls ControlsFor(WindowActivity activity) {
    const bool idle = activity == WindowActivity::Idle;
    CommandControls controls;
    controls.deviceList = idle;
    controls.browse = idle;
    controls.search = idle;
    // Stays enabled during an update because updateButtonStops turns it into the stop button.
    controls.update = activity != WindowActivity::Sweep;
    controls.updateButtonStops = activity == WindowActivity::Update;
    return controls;
}

bool TakesInput(const CommandControls& controls, int controlId) {
    switch (controlId) {
        case IDC_DEVICE_LIST: return controls.deviceList;
        case IDC_BROWSE: return controls.browse;
        case IDC_SEARCH: return controls.search;
        case IDC_UPDATE: return controls.update;
        default: return true;
    }
}

int ControlToFocus(const CommandControls& controls, int focusedId) {
    if (TakesInput(controls, focusedId)) return focusedId;
    // MAIN_DIALOG_CONTROLS is in tab order, so the first match wins. During an update that is the
    // update button, after the disabled list; during a sweep it is the path field.
    for (const ControlTemplate& control : MAIN_DIALOG_CONTROLS) {
        if ((control.style & TEMPLATE_WS_TABSTOP) && TakesInput(controls, control.id)) return control.id;
    }
    return focusedId;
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
