#pragma once

// Paints laid-out formulas with QPainter and renders a parsed formula to an image for inline use.

#include "widgets/math/math_box.h"
#include "widgets/math/math_node.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <optional>

class QPainter;

namespace idealoom::math {

class MathFont;

struct RenderedFormula {
    QImage image;  // carries the device pixel ratio
    qreal width = 0;
    qreal height = 0;
    qreal ascent = 0;  // baseline distance from the image's top, logical pixels
};

// The math font's em for a text font, sized so that the math sits well beside the text.
qreal mathPixelSizeFor(const QFont& textFont);

// Draws a box with its baseline origin at `origin` in the painter's current pen colour.
void paintBox(QPainter& painter, const MathBox& box, QPointF origin, const MathFont& font);

// Lays out and paints a formula; none when the font is missing or cannot set the formula.
std::optional<RenderedFormula> renderFormula(const MathList& formula, bool display, const QFont& textFont,
                                             const QColor& color, qreal devicePixelRatio);

}  // namespace idealoom::math
