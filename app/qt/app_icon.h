#pragma once
// The application icon IDR_MAINFRAME: one 47 x 47 image with an alpha channel, drawn here
// rather than shipped as a file.

#include <QImage>
#include <QPixmap>

#include "app/window_logic/resource.h"

// Needs no QGuiApplication, so app/icon_tool draws the icon files with it at build time
// without a display. Other sizes than the icon's own scale the drawing (the icon theme's
// sizes of the installed program).
QImage DrawApplicationIconImage(int size = APPLICATION_ICON_SIZE);
// Needs a QGuiApplication.
QPixmap DrawApplicationIcon();
