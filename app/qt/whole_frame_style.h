#pragma once
// The application's style, except that the frame of a scroll area (the device list, the log
// pane) is drawn on whole device pixels. At a fractional scale (1.25, 1.5, 1.75) the style
// draws the frame's one-pixel line at a fractional device position: part of it falls
// outside the widget and the rest under its viewport, so an edge vanishes.

#include <QProxyStyle>

class WholeFrameStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
