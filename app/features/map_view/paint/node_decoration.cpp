/*
 * Decides the colours, border, glow, outline and badge places of a node box without drawing
 * anything. Colour text from a node's style passes through styleColor, and where that yields
 * nothing the theme's scheme supplies the colour. nodeBorder and nodeGlow turn the same paint
 * flags into a look, the first matching flag winning. nodePaintedExtent takes its reach from
 * nodeGlow, so a change to a glow's size moves the painted bounds with it.
 */
#include "features/map_view/paint/node_decoration.h"

#include <algorithm>
#include <cmath>

#include "core/models/cloud_style.h"
#include "core/models/color_text.h"
#include "core/models/mind_map_node.h"
#include "core/models/node_style.h"
#include "document/layout/node_box_layout.h"
#include "features/map_view/paint/paint_colors.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {

namespace {

constexpr QRgb currentResultAmber = 0xFFFFB300;
constexpr QRgb searchHitAmber = 0xFFFFC107;
constexpr qreal badgeGlyph = 12;
constexpr qreal noteBadgeGap = 4;
constexpr qreal otherBadgeGap = 2;

constexpr qreal readableContrast = 4.5;

// Undoes the sRGB transfer curve, since luminance has to be summed from linear light; near black
// the curve is a straight line.
qreal linearChannel(qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The weights add up to 1, so white gives 1 and black 0. Alpha is ignored: a translucent colour
// has to be mixed with what lies below it first.
qreal relativeLuminance(const QColor& color) {
    return 0.2126 * linearChannel(color.redF()) + 0.7152 * linearChannel(color.greenF()) +
           0.0722 * linearChannel(color.blueF());
}

// A colour with transparency as it shows over an opaque one.
QColor over(const QColor& top, const QColor& below) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

}  // namespace

std::optional<QColor> styleColor(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return parseColorText(*text);
}

QColor nodeFillColor(const NodeStyle& style, bool isRoot, const platform::ColorScheme& scheme) {
    if (auto fill = styleColor(style.backgroundColor()))
        return *fill;
    if (isRoot)
        return scheme.primary;
    return orFallback(scheme.surfaceContainerHighest, scheme.surface);
}

bool isEstimatedDark(const QColor& color) {
    const qreal luminance = relativeLuminance(color);
    // Compares squares instead of taking a root; the limit falls at a luminance of about 0.337.
    // Mid grey #808080 has about 0.216, giving 0.071, and so counts as dark.
    const qreal knee = (luminance + 0.05) * (luminance + 0.05);
    return knee <= 0.15;
}

qreal contrastRatio(const QColor& a, const QColor& b) {
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    // Dividing the lighter by the darker makes the order of the arguments irrelevant, and the 0.05
    // keeps black from causing a division by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor nodeTextColor(const NodeStyle& style, bool isRoot, const platform::ColorScheme& scheme) {
    const std::optional<QColor> fill = styleColor(style.backgroundColor());
    const std::optional<QColor> color = styleColor(style.color());
    // With a fill of its own, the style's text colour is taken without a contrast check; only a
    // missing one is replaced by white or black.
    if (fill)
        return color ? *color : isEstimatedDark(*fill) ? QColor(Qt::white) : QColor(Qt::black);
    const QColor themeText = isRoot ? scheme.onPrimary : scheme.onSurface;
    if (!color)
        return themeText;
    // The file chose the text's colour for a fill of its own, not for the theme's: kept only
    // where it stays readable on the fill the theme gives the box.
    const QColor themeFill = nodeFillColor(style, isRoot, scheme);
    // Contrast is measured on the colour as it appears over the fill: half-transparent black on
    // white shows as mid grey, with a contrast of about 4, and gives way to the theme's text
    // although opaque black would pass. The colour returned keeps its own alpha.
    return contrastRatio(over(*color, themeFill), themeFill) >= readableContrast ? *color : themeText;
}

// The order of the checks is the precedence: selection hides a search result, and any of these
// states overrides both the colour and the width set by the style.
NodeBorder nodeBorder(const NodeStyle& style, const NodePaintFlags& flags, const platform::ColorScheme& scheme) {
    if (flags.selected)
        return {scheme.primary, 2};
    if (flags.currentResult)
        return {QColor::fromRgba(currentResultAmber), 2};
    if (flags.searchHit || flags.pending)
        return {QColor::fromRgba(searchHitAmber), 2};
    const qreal width = style.borderWidth().value_or(1.0);
    if (auto color = styleColor(style.borderColor()))
        return {*color, width};
    // The scheme always carries an outline; on-background would be the stand-in otherwise.
    return {withOpacity(orFallback(scheme.outline, scheme.onSurface), 0.4), width};
}

std::optional<NodeGlow> nodeGlow(const NodePaintFlags& flags, const platform::ColorScheme& scheme) {
    // Comes before selection, so a selected node shows the drop glow while it is a target.
    // nodeBorder has no case for this flag, so the glow alone marks the target.
    if (flags.dropTarget)
        return NodeGlow{withOpacity(scheme.primary, 0.75), 5, 4};
    if (flags.selected)
        return NodeGlow{withOpacity(scheme.primary, 0.35), 2, 10};
    if (flags.currentResult)
        return NodeGlow{withOpacity(QColor::fromRgba(currentResultAmber), 0.55), 3, 12};
    if (flags.searchHit || flags.pending)
        return NodeGlow{withOpacity(QColor::fromRgba(searchHitAmber), 0.45), 2, 10};
    return std::nullopt;
}

NodeOutline nodeOutline(NodeShape shape, bool isRoot) {
    switch (shape) {
    case NodeShape::fork:
    case NodeShape::parallelogram:
        return {false, 6};
    case NodeShape::oval:
        // The root becomes a rounded rectangle with a very large radius instead of an ellipse; for
        // the ellipse the radius has no meaning and stays 0.
        return isRoot ? NodeOutline{false, 999} : NodeOutline{true, 0};
    case NodeShape::bubble:
    case NodeShape::roundRect:
        return {false, 20};
    case NodeShape::diamond:
    case NodeShape::hexagon:
    case NodeShape::callout:
        return {false, 8};
    }
    return {false, 6};
}

QColor cloudColor(const CloudStyle& cloud, const platform::ColorScheme& scheme) {
    if (auto color = styleColor(cloud.color()))
        return *color;
    return withOpacity(orFallback(scheme.tertiary, scheme.secondary), 0.3);
}

QRectF cloudRect(const QRectF& box) { return box.adjusted(-cloudOutset, -cloudOutset, cloudOutset, cloudOutset); }

NodeBadgeRects nodeBadgeRects(const MindMapNode& node, const NodeBoxLayout& box, bool aiFlag) {
    NodeBadgeRects rects;
    // A running left edge: only badges that are present take up room, in the order note, link, ai.
    // Starting at 100, a note spans 104 to 116 and a link 118 to 130, while a link without a note
    // starts at 102.
    qreal x = box.badgeRect.left();
    const qreal y = box.badgeRect.top();
    if (node.noteHtml()) {
        rects.note = QRectF(x + noteBadgeGap, y, badgeGlyph, badgeGlyph);
        x += noteBadgeGap + badgeGlyph;
    }
    if (node.link()) {
        rects.link = QRectF(x + otherBadgeGap, y, badgeGlyph, badgeGlyph);
        x += otherBadgeGap + badgeGlyph;
    }
    if (aiFlag)
        rects.ai = QRectF(x + otherBadgeGap, y, badgeGlyph, badgeGlyph);
    return rects;
}

QString nodeBadgeTooltip(NodeBadge badge) {
    switch (badge) {
    case NodeBadge::note:
        return QStringLiteral("Has note — tap to view");
    case NodeBadge::link:
        return QStringLiteral("Has link — tap to open");
    case NodeBadge::ai:
        return QStringLiteral("Has AI contributions — tap to view");
    }
    return {};
}

QRectF nodePaintedExtent(const NodeBoxLayout& box, const NodePaintFlags& flags, bool hasCloud) {
    QRectF extent(QPointF(0, 0), box.size);
    // The scheme does not change a glow's reach, only its colour.
    static const platform::ColorScheme anyScheme{};
    if (auto glow = nodeGlow(flags, anyScheme)) {
        // The blur starts outside the spread, so the two add up: 12 units for a selected node, 15
        // for the current result.
        const qreal reach = glow->spread + glow->blur;
        extent.adjust(-reach, -reach, reach, reach);
    }
    if (hasCloud) {
        const qreal reach = cloudOutset + cloudStroke / 2;
        // Grown from the bare box, not from the extent so far, so glow and cloud overlap rather
        // than add up and the larger reach wins. The cloud's 8.75 includes the outer half of its
        // stroke.
        extent = extent.united(QRectF(QPointF(0, 0), box.size).adjusted(-reach, -reach, reach, reach));
    }
    return extent;
}

}  // namespace idealoom
