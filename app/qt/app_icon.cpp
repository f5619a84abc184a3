/*
 * Paints the icon with an antialiased QPainter on a transparent premultiplied ARGB QImage. The
 * coordinates are on the icon's own grid, and the painter scales them to the requested size, so
 * every size shows the same drawing. The parts are drawn in order: the case, the display and its
 * trace, the knobs and the socket, then the arrow. The arrow comes last so its tip lies over the
 * top edge of the case. DrawApplicationIcon only converts the default-size image to a pixmap.
 */
#include "app/qt/app_icon.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/window_logic/resource.h"

// An instrument (grey case, dark display with a trace) and a green arrow bringing new
// firmware down into it, laid out on the 47-pixel grid.
QImage DrawApplicationIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds no defined pixels. Filling it makes everything outside the shapes alpha
    // 0, which the .ico mask then marks as transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the default size the scale is 1; a 64-pixel icon uses 64 / 47, about 1.36.
    const qreal scale = static_cast<qreal>(size) / APPLICATION_ICON_SIZE;
    painter.scale(scale, scale);

    // The half-pixel coordinates put the 1-pixel pens on pixel centres, so at scale 1 the outlines
    // come out sharp. The case spans x 3.5 to 43.5 and y 14.5 to 43.5.
    const QRectF caseRect(3.5, 14.5, 40, 29);
    // A vertical gradient, light at the top of the case and darker at the bottom.
    QLinearGradient caseShade(caseRect.topLeft(), caseRect.bottomLeft());
    caseShade.setColorAt(0, QColor(0xE4, 0xE7, 0xEB));
    caseShade.setColorAt(1, QColor(0x9A, 0xA3, 0xAD));
    painter.setPen(QPen(QColor(0x4A, 0x52, 0x5A), 1));
    painter.setBrush(caseShade);
    painter.drawRoundedRect(caseRect, 4, 4);

    const QRectF display(8.5, 19.5, 22, 15);
    painter.setBrush(QColor(0x10, 0x2A, 0x3A));
    painter.setPen(QPen(QColor(0x30, 0x38, 0x40), 1));
    painter.drawRect(display);
    QPainterPath trace;
    trace.moveTo(10, 30);
    trace.lineTo(14, 30);
    trace.lineTo(16, 23);
    trace.lineTo(19, 33);
    trace.lineTo(22, 26);
    trace.lineTo(24, 30);
    trace.lineTo(29, 30);
    painter.setPen(QPen(QColor(0x5C, 0xF0, 0x8A), 1.4));
    // The trace is an open path; without NoBrush the display's brush would fill the area under it.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trace);

    // Two knobs and a network socket on the right of the case.
    painter.setPen(QPen(QColor(0x3A, 0x40, 0x48), 1));
    painter.setBrush(QColor(0x56, 0x60, 0x6B));
    painter.drawEllipse(QPointF(37, 22), 2.5, 2.5);
    painter.drawEllipse(QPointF(37, 29), 2.5, 2.5);
    painter.setBrush(QColor(0xF2, 0xC0, 0x3C));
    painter.drawRect(QRectF(34.5, 34.5, 5, 4));

    // The shaft runs from x 19.5 to 27.5 down to y 9.5, and the head widens from 14.5 to 32.5. The
    // tip at y 18.5 reaches into the case, which starts at 14.5.
    QPainterPath arrow;
    arrow.moveTo(19.5, 1.5);
    arrow.lineTo(27.5, 1.5);
    arrow.lineTo(27.5, 9.5);
    arrow.lineTo(32.5, 9.5);
    arrow.lineTo(23.5, 18.5);
    arrow.lineTo(14.5, 9.5);
    arrow.lineTo(19.5, 9.5);
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(0x1B, 0x6B, 0x2E), 1));
    painter.setBrush(QColor(0x3C, 0xB5, 0x4E));
    painter.drawPath(arrow);
    // Ends the painting before the image is returned.
    painter.end();
    return image;
}

// A QPixmap needs a QGuiApplication, unlike the QImage drawing.
QPixmap DrawApplicationIcon() { return QPixmap::fromImage(DrawApplicationIconImage()); }
