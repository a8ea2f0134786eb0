#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace idealoom {

// The 22 node icon names in the order the icon picker offers them; stored in node rows, drawn
// by the canvas and targeted by the importers' normaliser.
const QStringList& nodeIconNames();

// The selection limit of the icon picker, and the number of icons the canvas shows.
inline constexpr int maxNodeIcons = 5;

bool isPriorityIcon(const QString& name);
// "thumbs_up" → "Thumbs up", "priority_3" → "Priority 3"; foreign names alike.
QString nodeIconLabel(const QString& name);
// The label under a glyph in the picker's grid: "priority_3" → "P3"; any other name its whole
// label, so that "Thumbs up" and "Thumbs down" read apart.
QString nodeIconShortLabel(const QString& name);
// The Material Icons code point of a name; the circle outline for priorities and unknown names.
char16_t nodeIconGlyph(const QString& name);

// Draws the icon of a name centred in `box` at `size`: a priority as its digits on the circle
// outline (when `withPriorityDigit`), any other name as its glyph.
void paintNodeIcon(QPainter& painter, const QRectF& box, const QString& name, const QColor& color, qreal size = 22,
                   bool withPriorityDigit = true);

}  // namespace idealoom
