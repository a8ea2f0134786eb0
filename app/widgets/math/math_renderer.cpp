/*
 * Turns a parsed formula into a transparent image that can sit in a line of text. renderFormula
 * derives the math size from the text font, has the formula laid out as a tree of boxes, walks
 * that tree once to find how far its ink reaches and once more to paint it. Both walks add up
 * child offsets from the baseline origin, with y growing downwards. Any failure on the way gives
 * an empty result instead of an exception or a partial image.
 */
#include "widgets/math/math_renderer.h"

#include "widgets/math/math_font.h"
#include "widgets/math/math_layout.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace idealoom::math {

namespace {

// Latin Modern's x-height is lower than that of the sans-serif body text; this brings them close.
constexpr qreal mathToTextScale = 1.15;
// The largest image a formula may make, so a hostile formula cannot exhaust memory.
constexpr qreal maxSide = 8000;
// Both tree walks stop past this depth, which bounds the recursion and makes measuring and
// painting skip the same boxes.
constexpr int maxPaintDepth = 400;

void paintAt(QPainter& painter, const MathBox& box, QPointF origin, const MathFont& font, int depth) {
    if (box.hidden || depth > maxPaintDepth)
        return;
    switch (box.kind) {
    case BoxKind::glyph: {
        QGlyphRun run;
        run.setRawFont(font.rawFont(box.pixelSize));
        run.setGlyphIndexes({box.glyph});
        run.setPositions({QPointF(0, 0)});
        painter.drawGlyphRun(origin, run);
        return;
    }
    case BoxKind::rule:
        // Height counts up from the baseline and depth down: with the baseline at y 20, height 5
        // and depth 1 fill 15 to 21.
        painter.fillRect(QRectF(origin.x(), origin.y() - box.height, box.width, box.height + box.depth),
                         painter.pen().color());
        return;
    case BoxKind::text:
        painter.setFont(box.font);
        painter.drawText(origin, box.text);
        return;
    case BoxKind::kern:
        return;
    case BoxKind::list:
        for (const auto& child : box.children)
            paintAt(painter, *child.box, origin + QPointF(child.x, child.y), font, depth + 1);
        return;
    }
}

// The ink may reach past the box (italic overhang, accents); the image makes room for it.
void inkExtent(const MathBox& box, qreal x, qreal y, const MathFont& font, QRectF& into, int depth) {
    if (box.hidden || depth > maxPaintDepth)
        return;
    QRectF rect(x, y - box.height, box.width, box.height + box.depth);
    if (box.kind == BoxKind::glyph)
        rect = font.inkBounds(box.glyph, box.pixelSize).translated(x, y);
    // Lists and kerns draw nothing themselves, so they add no area.
    if (box.kind != BoxKind::list && box.kind != BoxKind::kern)
        into = into.isNull() ? rect : into.united(rect);
    for (const auto& child : box.children)
        inkExtent(*child.box, x + child.x, y + child.y, font, into, depth + 1);
}

}  // namespace

qreal mathPixelSizeFor(const QFont& textFont) {
    qreal px = textFont.pixelSize();
    // A font sized in points reports -1 here; 12 pt at 96 dpi becomes 16 px, then 18.4 after
    // scaling.
    if (px <= 0) {
        const qreal dpi = qGuiApp && QGuiApplication::primaryScreen()
                              ? QGuiApplication::primaryScreen()->logicalDotsPerInchY()
                              : 96.0;
        px = textFont.pointSizeF() * dpi / 72.0;
    }
    // Written as a negation so that NaN also takes the fallback.
    if (!(px > 0))
        px = 13;
    return px * mathToTextScale;
}

void paintBox(QPainter& painter, const MathBox& box, QPointF origin, const MathFont& font) {
    paintAt(painter, box, origin, font, 0);
}

std::optional<RenderedFormula> renderFormula(const MathList& formula, bool display, const QFont& textFont,
                                             const QColor& color, qreal devicePixelRatio) {
    const auto font = MathFont::instance();
    if (!font)
        return std::nullopt;
    BoxPtr box;
    try {
        box = layoutFormula(formula, display ? MathStyle::display : MathStyle::text, mathPixelSizeFor(textFont), *font);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QRectF ink(0, -box->height, box->width, box->height + box->depth);
    inkExtent(*box, 0, 0, *font, ink, 0);
    const qreal pad = 1;
    const qreal left = std::min(0.0, ink.left()) - pad;
    const qreal top = std::min(-box->height, ink.top()) - pad;
    const qreal right = std::max(box->width, ink.right()) + pad;
    const qreal bottom = std::max(box->depth, ink.bottom()) + pad;
    const qreal width = right - left;
    const qreal height = bottom - top;
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // The limit applies to device pixels, so at ratio 2 a side may reach 4000 logical pixels.
    // Checking first avoids the allocation.
    if (!(width > 0 && height > 0) || width * dpr > maxSide || height * dpr > maxSide)
        return std::nullopt;

    // Rounding up keeps the last partial pixel: 10.2 at ratio 2 needs 21 pixels, not 20.
    QImage image(int(std::ceil(width * dpr)), int(std::ceil(height * dpr)), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // Must precede the painter, which then works in logical coordinates.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    // Shifts the ink's top left corner to the image's: a top of -12 puts the baseline at y 12,
    // also returned as the ascent.
    paintBox(painter, *box, QPointF(-left, -top), *font);
    painter.end();
    return RenderedFormula{image, width, height, -top};
}

}  // namespace idealoom::math
