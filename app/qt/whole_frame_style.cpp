#include "app/qt/whole_frame_style.h"

#include <QPainter>
#include <QStyleOption>
#include <QTransform>
#include <cmath>

namespace {

bool IsWhole(qreal value) { return std::abs(value - std::round(value)) < 1e-6; }

// Fills the device pixels that the frame's outer logical pixel touches on each side. The
// viewport, inset by one logical pixel, covers at most the innermost of them; the others
// stay the frame's, whatever the scale.
void DrawFrameOnDevicePixels(const QRect& rect, const QColor& color, QPainter* painter) {
    const QTransform toDevice = painter->deviceTransform();
    const QTransform toLogical = toDevice.inverted();
    const QRectF outer = toDevice.mapRect(QRectF(rect));
    const QRectF inner = toDevice.mapRect(QRectF(rect).adjusted(1, 1, -1, -1));
    const qreal left = std::floor(outer.left());
    const qreal top = std::floor(outer.top());
    const qreal right = std::ceil(outer.right());
    const qreal bottom = std::ceil(outer.bottom());
    const qreal innerLeft = std::ceil(inner.left());
    const qreal innerTop = std::ceil(inner.top());
    const qreal innerRight = std::floor(inner.right());
    const qreal innerBottom = std::floor(inner.bottom());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    const auto fill = [&](qreal x0, qreal y0, qreal x1, qreal y1) {
        painter->fillRect(toLogical.mapRect(QRectF(QPointF(x0, y0), QPointF(x1, y1))), color);
    };
    fill(left, top, right, innerTop);         // top
    fill(left, innerBottom, right, bottom);   // bottom
    fill(left, top, innerLeft, bottom);       // left
    fill(innerRight, top, right, bottom);     // right
    painter->restore();
}

}  // namespace

void WholeFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
    const QTransform toDevice = painter->deviceTransform();
    if (element != PE_Frame || (IsWhole(toDevice.m11()) && IsWhole(toDevice.m22()))) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The colour of the style's own frame line (Fusion's outline).
    DrawFrameOnDevicePixels(option->rect, option->palette.color(QPalette::Window).darker(140), painter);
}
