#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "core/models/model_enums.h"
#include "features/map_view/paint/node_paint_flags.h"

namespace idealoom {

class CloudStyle;
class MindMapNode;
class NodeStyle;
struct NodeBoxLayout;

namespace platform {
struct ColorScheme;
}

// The decisions behind a node box's look, as pure functions so the precedence rules can be
// checked without painting.

struct NodeBorder {
    QColor color;
    qreal width = 1;
};

// One outer shadow around the box: grown by `spread`, then blurred over `blur`.
struct NodeGlow {
    QColor color;
    qreal spread = 0;
    qreal blur = 0;
};

// A rounded rectangle with `radius`, or the ellipse inscribed in the box.
struct NodeOutline {
    bool ellipse = false;
    qreal radius = 0;
};

enum class NodeBadge { note, link, ai };

struct NodeBadgeRects {
    std::optional<QRectF> note;
    std::optional<QRectF> link;
    std::optional<QRectF> ai;
};

// The style's colour text, or nothing when it is absent or not a colour.
std::optional<QColor> styleColor(const std::optional<QString>& text);

QColor nodeFillColor(const NodeStyle& style, bool isRoot, const platform::ColorScheme& scheme);
// The style's text colour where the style also sets the fill, or where it reads on the theme's
// fill (a contrast of at least 4.5:1); else a colour that reads on the fill.
QColor nodeTextColor(const NodeStyle& style, bool isRoot, const platform::ColorScheme& scheme);
// The contrast of two opaque colours, from 1 (equal luminance) to 21 (black on white).
qreal contrastRatio(const QColor& a, const QColor& b);
// Relative luminance as the interface toolkit estimates brightness: dark below the contrast knee.
bool isEstimatedDark(const QColor& color);
NodeBorder nodeBorder(const NodeStyle& style, const NodePaintFlags& flags, const platform::ColorScheme& scheme);
std::optional<NodeGlow> nodeGlow(const NodePaintFlags& flags, const platform::ColorScheme& scheme);
NodeOutline nodeOutline(NodeShape shape, bool isRoot);

QColor cloudColor(const CloudStyle& cloud, const platform::ColorScheme& scheme);
// The cloud outline around a box given in any coordinates.
QRectF cloudRect(const QRectF& box);
inline constexpr qreal cloudOutset = 8;
inline constexpr qreal cloudRadius = 16;
inline constexpr qreal cloudStroke = 1.5;

// Where the badges are, in box coordinates; each is the 12-unit glyph square that taps hit.
NodeBadgeRects nodeBadgeRects(const MindMapNode& node, const NodeBoxLayout& box, bool aiFlag);
QString nodeBadgeTooltip(NodeBadge badge);

// Everything the box paints, in box coordinates: the box, its glow and its cloud. Dirty regions
// and culling use it.
QRectF nodePaintedExtent(const NodeBoxLayout& box, const NodePaintFlags& flags, bool hasCloud);

}  // namespace idealoom
