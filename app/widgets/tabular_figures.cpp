/*
 * Measures and draws text with each digit 0 to 9 in a cell as wide as the font's widest digit,
 * while other characters keep their own advance. Both functions add up the same widths, so drawn
 * text takes the room that was measured, provided the painter uses the font of the metrics.
 */
#include "widgets/tabular_figures.h"

#include <QPainter>
#include <algorithm>

namespace idealoom {
namespace {

qreal widestDigit(const QFontMetricsF& metrics) {
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

bool isFigure(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

qreal tabularTextWidth(const QFontMetricsF& metrics, const QString& text) {
    const qreal cell = widestDigit(metrics);
    qreal width = 0;
    for (const QChar c : text) width += isFigure(c) ? cell : metrics.horizontalAdvance(c);
    return width;
}

void drawTabularText(QPainter& painter, const QFontMetricsF& metrics, QPointF baselineLeft,
                     const QString& text) {
    const qreal cell = widestDigit(metrics);
    qreal x = baselineLeft.x();
    for (const QChar c : text) {
        const qreal advance = metrics.horizontalAdvance(c);
        const qreal width = isFigure(c) ? cell : advance;
        // With a cell of 8 and a "1" of 5, the digit starts 1.5 into its cell. For other
        // characters both widths are equal and the shift is zero.
        painter.drawText(QPointF(x + (width - advance) / 2, baselineLeft.y()), QString(c));
        x += width;
    }
}

}  // namespace idealoom
