#pragma once

#include <QFontMetricsF>
#include <QPointF>
#include <QString>

class QPainter;

namespace idealoom {

// Text whose digits each take the width of the font's widest digit, so that a counting figure
// ("0:59", "1:00", "1:11") keeps its width instead of jittering. A font's tabular figures do the
// same, but Qt 6.4 cannot ask a font for them, and many fonts draw proportional digits.
qreal tabularTextWidth(const QFontMetricsF& metrics, const QString& text);

// Draws `text` from `baselineLeft` with every digit centred in a cell of the widest digit's width.
void drawTabularText(QPainter& painter, const QFontMetricsF& metrics, QPointF baselineLeft,
                     const QString& text);

}  // namespace idealoom
