#pragma once
// The application icon IDR_MAINFRAME: one 47 x 47 image with an alpha channel, drawn here
// rather than shipped as a file.

#include <QImage>
#include <QPixmap>

QPixmap DrawApplicationIcon();

// The same drawing at `size` x `size` pixels (the menu icons of the installed program).
QImage DrawApplicationIconImage(int size);
