// Where the keyboard focus goes when a command disables controls: a control that keeps
// taking input keeps it; from a disabled one it moves to the first tab stop of the template
// that still takes input (the Win32 dialog manager leaves it on a disabled control).
#include <gtest/gtest.h>

#include "app/window_logic/resource.h"
#include "app/window_logic/window_commands.h"

namespace {

TEST(ControlToFocus, LeavesNoFocusOnADisabledControl) {
    const struct {
        WindowActivity activity;
        int focused;
        int expected;
    } cases[] = {
        // A sweep disables the list and every button: the path field, the first tab stop left.
        {WindowActivity::Sweep, IDC_SEARCH, IDC_FIRMWARE_PATH},
        {WindowActivity::Sweep, IDC_DEVICE_LIST, IDC_FIRMWARE_PATH},
        {WindowActivity::Sweep, IDC_UPDATE, IDC_FIRMWARE_PATH},
        {WindowActivity::Sweep, IDC_LOG, IDC_LOG},
        // An update leaves "Стоп" usable: the focus goes there, before the path field.
        {WindowActivity::Update, IDC_DEVICE_LIST, IDC_UPDATE},
        {WindowActivity::Update, IDC_BROWSE, IDC_UPDATE},
        {WindowActivity::Update, IDC_UPDATE, IDC_UPDATE},
        {WindowActivity::Update, IDC_FIRMWARE_PATH, IDC_FIRMWARE_PATH},
        // Idle: every control takes input.
        {WindowActivity::Idle, IDC_SEARCH, IDC_SEARCH},
        {WindowActivity::Idle, IDC_DEVICE_LIST, IDC_DEVICE_LIST},
    };
    for (const auto& c : cases) {
        const CommandControls controls = ControlsFor(c.activity);
        EXPECT_EQ(ControlToFocus(controls, c.focused), c.expected)
            << "activity " << static_cast<int>(c.activity) << ", focus on " << c.focused;
        EXPECT_TRUE(TakesInput(controls, ControlToFocus(controls, c.focused)));
    }
}

}  // namespace
