#pragma once
// Identifiers of the executable's resources and of the main window's controls. Plain
// #defines, so the Windows resource script (app/win32/quorvel.rc) and the code share them;
// the Qt window keeps each control's id as its "controlId" property and its IDC_ name as
// objectName.

#define IDD_MAIN_DIALOG 102          // the main window's template
#define IDP_SOCKETS_INIT_FAILED 103  // the only string of our own
#define IDR_MAINFRAME 128            // the application icon

#ifndef IDC_STATIC
#define IDC_STATIC (-1)  // the static texts
#endif
#define IDC_DEVICE_LIST 1000
#define IDC_UPDATE 1001
#define IDC_FIRMWARE_PATH 1002
#define IDC_BROWSE 1004
#define IDC_SEARCH 1005
#define IDC_PROGRESS 1006
#define IDC_LOG 1007

#ifndef RC_INVOKED

constexpr int ID_HELP = 57670;  // the standard Help command (F1)

// Private window message that sets the progress bar to its lParam (wParam ignored); any
// sender may use it.
constexpr unsigned WM_SET_PROGRESS = 0x0D21;

// Edge of the application icon, in pixels.
constexpr int APPLICATION_ICON_SIZE = 47;

#endif
