#include "features/map_view/paint/node_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/models/cloud_style.h"
#include "core/models/mind_map_node.h"
#include "features/editor/node_icon_names.h"
#include "features/map_view/layout/node_box_layout.h"
#include "features/map_view/paint/node_decoration.h"
#include "platform/ui/icon_font.h"

namespace idealoom {

namespace {

constexpr char16_t noteGlyph = 0xF1FC;   // sticky_note_2
constexpr char16_t linkGlyph = 0xE157;   // link
constexpr char16_t aiGlyph = 0xE65F;     // auto_awesome
constexpr QRgb aiBadgeViolet = 0xFF7C4DFF;
constexpr qreal badgeGlyphSize = 12;
constexpr qreal chipRadius = 8;
constexpr int glowLayers = 5;

// Below these device sizes a part would not show as itself: under a pixel it is left out, and
// text too small to read is drawn as the faint band its glyphs would blur into.
constexpr qreal invisiblePixels = 1;
constexpr qreal legiblePixels = 3;
constexpr qreal greekOpacity = 0.35;

qreal deviceScale(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    return std::hypot(t.m11(), t.m12());
}

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor orFallback(const QColor& color, const QColor& fallback) { return color.isValid() ? color : fallback; }

}  // namespace

struct NodePainter::State {
    platform::ColorScheme scheme;
    QFont badgeFont = platform::iconFont(static_cast<int>(badgeGlyphSize));
    const QString noteText = QString(QChar(noteGlyph));
    const QString linkText = QString(QChar(linkGlyph));
    const QString aiText = QString(QChar(aiGlyph));
    // The last line of a cut-off text block with its ellipsis, by block; reset when it grows large.
    mutable std::unordered_map<const QTextLayout*, std::pair<std::shared_ptr<const QTextLayout>, QString>> elided;

    const QString& elidedLastLine(const NodeTextBlock& block) const;
    void paintShape(QPainter& painter, const QRectF& rect, const NodeOutline& outline, qreal scale) const;
    void paintGlow(QPainter& painter, const QRectF& rect, const NodeOutline& outline, const NodeGlow& glow) const;
    void paintText(QPainter& painter, const NodeTextBlock& block, const QRectF& rect, TextAlign align,
                   const QColor& color, qreal scale) const;
};

const QString& NodePainter::State::elidedLastLine(const NodeTextBlock& block) const {
    auto found = elided.find(block.layout.get());
    if (found != elided.end())
        return found->second.second;
    if (elided.size() > 4000)
        elided.clear();
    const QTextLine last = block.layout->lineAt(block.layout->lineCount() - 1);
    const QString rest = block.layout->text().mid(last.textStart()).replace(QChar::LineSeparator, QLatin1Char(' '));
    const QString text = QFontMetricsF(block.font).elidedText(rest, Qt::ElideRight, last.width());
    return elided.emplace(block.layout.get(), std::make_pair(block.layout, text)).first->second.second;
}

// A rounded box too small for its corners to show is a plain rectangle, which is much cheaper.
void NodePainter::State::paintShape(QPainter& painter, const QRectF& rect, const NodeOutline& outline,
                                    qreal scale) const {
    if (outline.circle) {
        const qreal d = std::min(rect.width(), rect.height());
        painter.drawEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
        return;
    }
    const qreal radius = std::min({outline.radius, rect.width() / 2, rect.height() / 2});
    if (radius * scale < invisiblePixels) {
        painter.drawRect(rect);
        return;
    }
    painter.drawRoundedRect(rect, radius, radius);
}

// Layers from the outer reach inwards, each adding a little colour, so that the stacked glow
// fades from its full strength at the grown outline to nothing at the blur's reach.
void NodePainter::State::paintGlow(QPainter& painter, const QRectF& rect, const NodeOutline& outline,
                                   const NodeGlow& glow) const {
    const qreal full = glow.color.alphaF();
    const qreal layerAlpha = 1 - std::pow(1 - full, 1.0 / glowLayers);
    QColor layer = glow.color;
    layer.setAlphaF(static_cast<float>(layerAlpha));
    painter.setPen(Qt::NoPen);
    painter.setBrush(layer);
    for (int i = 0; i < glowLayers; ++i) {
        const qreal outset = glow.spread + glow.blur * (glowLayers - i) / glowLayers;
        const QRectF grown = rect.adjusted(-outset, -outset, outset, outset);
        if (outline.circle) {
            const qreal d = std::min(rect.width(), rect.height()) + 2 * outset;
            painter.drawEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
            continue;
        }
        const qreal radius = std::min({outline.radius, rect.width() / 2, rect.height() / 2}) + outset;
        painter.drawRoundedRect(grown, radius, radius);
    }
}

void NodePainter::State::paintText(QPainter& painter, const NodeTextBlock& block, const QRectF& rect,
                                   TextAlign align, const QColor& color, qreal scale) const {
    if (!block.laidOut || !block.layout)
        return;
    const QTextLayout& layout = *block.layout;
    const int lines = layout.lineCount();
    if (lines == 0)
        return;
    const qreal lineHeight = block.size.height() / lines;
    if (lineHeight * scale < invisiblePixels)
        return;
    const auto offsetOf = [&](const QTextLine& line) {
        const qreal free = std::max(0.0, rect.width() - line.naturalTextWidth());
        return align == TextAlign::center ? free / 2 : align == TextAlign::right ? free : 0.0;
    };
    if (lineHeight * scale < legiblePixels) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(color, greekOpacity));
        for (int i = 0; i < lines; ++i) {
            const QTextLine line = layout.lineAt(i);
            const qreal width = std::min(line.naturalTextWidth(), rect.width());
            painter.drawRect(QRectF(rect.left() + offsetOf(line), rect.top() + line.y() + lineHeight * 0.2, width,
                                    lineHeight * 0.6));
        }
        return;
    }
    painter.setPen(color);
    const int plain = block.truncated ? lines - 1 : lines;
    for (int i = 0; i < plain; ++i) {
        const QTextLine line = layout.lineAt(i);
        line.draw(&painter, QPointF(rect.left() + offsetOf(line), rect.top()));
    }
    if (!block.truncated)
        return;
    const QTextLine last = layout.lineAt(lines - 1);
    painter.setFont(block.font);
    painter.drawText(QPointF(rect.left(), rect.top() + last.y() + last.ascent()), elidedLastLine(block));
}

NodePainter::NodePainter(const platform::ColorScheme& scheme) : d_(std::make_unique<State>()) { d_->scheme = scheme; }

NodePainter::~NodePainter() = default;

void NodePainter::setColorScheme(const platform::ColorScheme& scheme) { d_->scheme = scheme; }

const platform::ColorScheme& NodePainter::colorScheme() const { return d_->scheme; }

void NodePainter::paintCloud(QPainter& painter, const CloudStyle& cloud, const QRectF& box) const {
    QPen pen(cloudColor(cloud, d_->scheme), cloudStroke);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(cloudRect(box), cloudRadius, cloudRadius);
}

void NodePainter::paintNode(QPainter& painter, const MindMapNode& node, const NodeBoxLayout& box, QPointF topLeft,
                            const NodePaintFlags& flags) const {
    const State& s = *d_;
    const qreal scale = deviceScale(painter);
    const NodeStyle& style = node.style();
    const QRectF rect(topLeft, box.size);
    const NodeOutline outline = nodeOutline(style.shape(), flags.isRoot);

    if (node.cloud())
        paintCloud(painter, *node.cloud(), rect);
    if (auto glow = nodeGlow(flags, s.scheme); glow && (glow->spread + glow->blur) * scale >= invisiblePixels)
        s.paintGlow(painter, rect, outline, *glow);

    painter.setPen(Qt::NoPen);
    painter.setBrush(nodeFillColor(style, flags.isRoot, s.scheme));
    s.paintShape(painter, rect, outline, scale);
    const NodeBorder border = nodeBorder(style, flags, s.scheme);
    if (border.width > 0 && border.width * scale >= invisiblePixels / 2) {
        painter.setPen(QPen(border.color, border.width));
        painter.setBrush(Qt::NoBrush);
        const qreal half = border.width / 2;
        NodeOutline inner = outline;
        inner.radius = std::max(0.0, outline.radius - half);
        s.paintShape(painter, rect.adjusted(half, half, -half, -half), inner, scale);
    }

    const QColor textColor = nodeTextColor(style, flags.isRoot, s.scheme);
    if (box.iconCount > 0 && box.iconSize * scale >= invisiblePixels) {
        const bool legible = box.iconSize * scale >= legiblePixels;
        for (int i = 0; i < box.iconCount; ++i) {
            const QRectF slot(topLeft.x() + box.iconRow.left() + i * (box.iconSize + 2),
                              topLeft.y() + box.iconRow.top(), box.iconSize, box.iconSize);
            if (legible) {
                paintNodeIcon(painter, slot, node.icons()[static_cast<std::size_t>(i)], textColor, box.iconSize);
                continue;
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(textColor, greekOpacity));
            painter.drawRect(slot.adjusted(slot.width() * 0.15, slot.height() * 0.15, -slot.width() * 0.15,
                                           -slot.height() * 0.15));
        }
    }

    s.paintText(painter, box.text, box.textRect.translated(topLeft), style.textAlign(), textColor, scale);

    if (box.badgeWidth > 0 && badgeGlyphSize * scale >= invisiblePixels) {
        const NodeBadgeRects badges = nodeBadgeRects(node, box, flags.aiFlag);
        const bool legible = badgeGlyphSize * scale >= legiblePixels;
        const auto paintBadge = [&](const std::optional<QRectF>& at, const QString& glyph, const QColor& color) {
            if (!at)
                return;
            const QRectF r = at->translated(topLeft);
            if (!legible) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(withOpacity(color, greekOpacity));
                painter.drawRect(r.adjusted(2, 2, -2, -2));
                return;
            }
            painter.setPen(color);
            painter.setFont(s.badgeFont);
            painter.drawText(r, Qt::AlignCenter, glyph);
        };
        paintBadge(badges.note, s.noteText, withOpacity(textColor, flags.noteClickable ? 0.85 : 0.6));
        paintBadge(badges.link, s.linkText, withOpacity(textColor, flags.linkClickable ? 0.85 : 0.6));
        paintBadge(badges.ai, s.aiText, withOpacity(QColor::fromRgba(aiBadgeViolet), 0.85));
    }

    if (!box.chips.empty()) {
        const QColor chipFill = orFallback(s.scheme.surfaceContainerHigh, s.scheme.surface);
        const QColor chipText = orFallback(s.scheme.onSurfaceVariant, s.scheme.onSurface);
        for (const NodeBoxLayout::Chip& chip : box.chips) {
            const QRectF r = chip.rect.translated(topLeft);
            painter.setPen(Qt::NoPen);
            painter.setBrush(chipFill);
            s.paintShape(painter, r, NodeOutline{false, chipRadius}, scale);
            s.paintText(painter, chip.label, QRectF(r.topLeft() + QPointF(4, 1), chip.label.size), TextAlign::left,
                        chipText, scale);
        }
    }

    if (!box.detail.text.isEmpty())
        s.paintText(painter, box.detail, box.detailRect.translated(topLeft), TextAlign::left,
                    withOpacity(textColor, 0.65), scale);
}

}  // namespace idealoom
