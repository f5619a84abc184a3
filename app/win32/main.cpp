// quorvel.exe: the window that finds the instruments on the LAN and updates their firmware.
#include <windows.h>

#include "app/win32/quorvel_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    CQuorvelApp app(instance);
    app.InitInstance();
    return 0;
}
