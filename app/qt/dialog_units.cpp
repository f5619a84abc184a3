/*
 * Measures the base units of a font and turns dialog units into pixels with Win32-style rounding.
 * bx is the width of the 52 letters "A" to "Z" and "a" to "z" divided by 52, and by is the ascent
 * plus the descent. For example, a sample 312 pixels wide gives bx = 6, and 100 horizontal units
 * then become MulDiv(100, 6, 4) = 150 pixels.
 */
#include "app/qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>
#include <cmath>
#include <cstdint>

namespace {

// A function-local static, so the sample is built once, on the first call.
const QString& AverageWidthSample() {
    static const QString sample =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return sample;
}

}  // namespace

DialogBaseUnits MeasureDialogBaseUnits(const QFont& font, const QPaintDevice* device) {
    // Without a device, the metrics are those of the default screen.
    const QFontMetrics metrics = device ? QFontMetrics(font, device) : QFontMetrics(font);
    const int sampleWidth = metrics.horizontalAdvance(AverageWidthSample());
    DialogBaseUnits units;
    // The average is rounded half away from zero: a sample 338 pixels wide gives 6.5, so bx = 7.
    units.x = MulDiv(sampleWidth, 1, static_cast<int>(AverageWidthSample().size()));
    units.y = metrics.ascent() + metrics.descent();
    return units;
}

int MulDiv(int number, int numerator, int denominator) {
    // A zero denominator gives -1 instead of dividing.
    if (denominator == 0) return -1;
    // The product is kept in 64 bits, so number * numerator cannot overflow an int.
    const std::int64_t product = std::int64_t{number} * numerator;
    // Exact halves are representable in a double for these small values.
    return static_cast<int>(std::llround(static_cast<double>(product) / denominator));
}

// With bx = 7, 10 units give 70 / 4 = 17.5, which rounds to 18.
int DluToPixelsX(int dlu, DialogBaseUnits units) { return MulDiv(dlu, units.x, 4); }

int DluToPixelsY(int dlu, DialogBaseUnits units) { return MulDiv(dlu, units.y, 8); }

int ScaleTemplatePixelsX(int pixels, DialogBaseUnits units) {
    // With bx = 7, a 100-pixel template width becomes 700 / 6, about 116.7, which rounds to 117.
    return MulDiv(pixels, units.x, REFERENCE_BASE_UNIT_X);
}

QRect DluRectToPixels(int x, int y, int width, int height, DialogBaseUnits units) {
    // Each of the four values is rounded on its own, so the right edge can be one pixel off from
    // converting x + width.
    return QRect(DluToPixelsX(x, units), DluToPixelsY(y, units), DluToPixelsX(width, units),
                 DluToPixelsY(height, units));
}
