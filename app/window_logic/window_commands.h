#pragma once
// What the main window decides about its commands, the same in the Qt and the Win32
// window: when "Обновить" may go on, which controls a running command leaves usable, what
// closing the window does. No Qt, no Windows.

#include "app/window_logic/command_worker.h"

// "Обновить" goes on to ask for confirmation only when nothing runs, the first selected row
// (-1: none) shows a record of the latest sweep, and a file has been chosen. The same test
// runs again once the confirmation is answered, since the state may change under the box.
bool MayStartUpdate(WindowActivity activity, int firstSelectedRow, int deviceCount,
                    bool firmwarePathEmpty);

// Which controls take input while the window does `activity`; during an update the update
// button stops it and says so.
struct CommandControls {
    bool deviceList = true;
    bool browse = true;
    bool search = true;
    bool update = true;
    bool updateButtonStops = false;  // "Стоп" instead of "Обновить"
};
CommandControls ControlsFor(WindowActivity activity);
// Whether the template's control `controlId` takes input under `controls` (the path field,
// the log pane and the static texts always do).
bool TakesInput(const CommandControls& controls, int controlId);
// The control that holds the focus once `controls` apply, when `focusedId` holds it now:
// the same while it takes input, else the first tab stop of the template that does. A
// control that is disabled with the focus leaves the keyboard with nowhere to go.
int ControlToFocus(const CommandControls& controls, int focusedId);

// What Escape or the close box does: close, nothing (during a sweep, which ends by itself
// soon), or ask whether to stop the running update and close once it has returned.
enum class CloseRequest { Close, Ignore, AskToStopUpdate };
CloseRequest OnCloseRequested(WindowActivity activity);
// Enter (OK) closes only when nothing runs.
bool MayAccept(WindowActivity activity);
