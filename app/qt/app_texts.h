#pragma once
// The texts the application shows; the window's own control texts are in its template.

#include <QString>

// The caption of every message box and the main window's title.
QString ApplicationName();
// "1.0.0.2": file and product version.
QString ApplicationVersion();

// Text of a string resource (IDP_SOCKETS_INIT_FAILED); empty for unknown ids.
QString LoadResourceString(int id);

QString SearchFailedText();        // a sweep could open no port-23 socket: why, and the remedy
QString UpdateButtonText();        // "Обновить"
QString StopButtonText();          // "Стоп": the same button while an update runs
QString FirmwareFileInitialName(); // proposed in the file dialog's name field
QString AboutCaption();
QString AboutText();
