#pragma once
// The application icon IDR_MAINFRAME: one 47 x 47 image with an alpha channel, drawn here
// rather than shipped as a file.

#include <QImage>
#include <QPixmap>

// Needs no QGuiApplication: the Windows build draws the same picture into its .ico at build
// time (app/icon_tool).
QImage DrawApplicationIconImage();
// Needs a QGuiApplication.
QPixmap DrawApplicationIcon();
