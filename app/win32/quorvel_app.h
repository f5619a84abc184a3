#pragma once
// The application object of the Windows build: the start-up that runs the main window
// modally and ends the application after it.

#include <windows.h>

class CQuorvelApp {
public:
    explicit CQuorvelApp(HINSTANCE instance) : instance_(instance) {}

    // The common controls, Windows Sockets (one message box and the end when it cannot
    // start), then the main window, run modally and destroyed. Always false: the
    // application ends when it returns.
    bool InitInstance();

private:
    HINSTANCE instance_;
};
