/*
 * Registers the common control classes, starts Windows Sockets (a message box and an early return
 * when it cannot), then runs the main window modally and destroys it before returning.
 */
#include "app/win32/quorvel_app.h"

#include <commctrl.h>

#include <array>

#include "app/window_logic/resource.h"
#include "app/win32/quorvel_dlg.h"
#include "app/window_logic/window_texts.h"
#include "net/interfaces.h"

bool CQuorvelApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    if (!net::StartSockets()) {
        // Zero-filled, so a string that cannot load shows an empty message.
        std::array<wchar_t, 256> text{};
        LoadStringW(instance_, IDP_SOCKETS_INIT_FAILED, text.data(), static_cast<int>(text.size()));
        MessageBoxW(nullptr, text.data(), APPLICATION_NAME, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }

    {
        // The inner scope destroys the window, ending its work, before InitInstance returns.
        CQuorvelDlg window(instance_);
        window.DoModal();
    }
    return false;
}
