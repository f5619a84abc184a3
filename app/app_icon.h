#pragma once
// The application icon IDR_MAINFRAME: one 47 x 47 image with an alpha channel, drawn here
// rather than shipped as a file.

#include <QImage>
#include <QPixmap>

#include "app/resource.h"

// Needs no QGuiApplication (the Windows build draws its .ico with it at build time, in
// app/icon_tool). Other sizes than the icon's own scale the drawing (the icon
// theme's sizes of the installed program).
QImage DrawApplicationIconImage(int size = APPLICATION_ICON_SIZE);
// Needs a QGuiApplication.
QPixmap DrawApplicationIcon();
