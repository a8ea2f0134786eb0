#include "features/map_view/paint/node_painter.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/models/cloud_style.h"
#include "core/models/mind_map_node.h"
#include "document/layout/node_box_layout.h"
#include "features/map_view/paint/node_decoration.h"
#include "features/map_view/paint/paint_colors.h"
#include "platform/ui/icon_font.h"
#include "widgets/node_icon_names.h"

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

int flagBits(const NodePaintFlags& f) {
    return int(f.selected) | int(f.isRoot) << 1 | int(f.pending) << 2 | int(f.dropTarget) << 3 | int(f.searchHit) << 4 |
           int(f.currentResult) << 5 | int(f.aiFlag) << 6 | int(f.noteClickable) << 7 | int(f.linkClickable) << 8;
}

constexpr qsizetype maxCacheBytes = qsizetype(96) << 20;
// A box larger than this on the device in either direction is drawn directly, never as a picture.
constexpr qreal maxPicturePixels = 4096;

// The part of the painter's device in the painter's own coordinates, grown by a margin: what
// lies outside it cannot show.
QRectF shownArea(const QPainter& painter, qreal margin) {
    const QPaintDevice* device = painter.device();
    if (!device)
        return QRectF();
    bool invertible = false;
    const QTransform toLogical = painter.deviceTransform().inverted(&invertible);
    if (!invertible)
        return QRectF();
    const qreal ratio = device->devicePixelRatioF();
    const QRectF deviceRect(0, 0, device->width() * ratio, device->height() * ratio);
    return toLogical.mapRect(deviceRect).adjusted(-margin, -margin, margin, margin);
}

}  // namespace

struct NodePainter::State {
    // A box painted once at the current scale and then copied: a frame of thousands of boxes
    // becomes thousands of small image copies. Keyed by the node value itself, which the entry
    // holds on to so that its address cannot be reused by another node.
    struct PictureKey {
        const void* node;
        qreal width;
        qreal height;
        int flags;
        bool operator==(const PictureKey&) const = default;
    };
    struct PictureKeyHash {
        std::size_t operator()(const PictureKey& k) const {
            std::size_t h = std::hash<const void*>()(k.node);
            for (std::size_t part : {std::hash<qreal>()(k.width), std::hash<qreal>()(k.height),
                                     static_cast<std::size_t>(k.flags)})
                h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            return h;
        }
    };
    struct Picture {
        MindMapNode node;
        QImage image;
        QPoint offset;  // of the image's corner from the box's, in device pixels
    };

    platform::ColorScheme scheme;
    bool cacheEnabled = true;
    qreal cacheScale = 0;
    qreal cacheRatio = 1;
    qsizetype cacheBytes = 0;
    std::unordered_map<PictureKey, Picture, PictureKeyHash> pictures;

    // New pictures are drawn on one scratch image by one painter and copied out: a painter begun
    // on an image of its own builds a paint engine for it, which costs more than drawing the box
    // (far zoomed out, most of a pan's frame). A picture larger than the scratch gets its own.
    static constexpr int scratchSide = 512;
    QImage scratch;
    Picture render(const NodePainter& owner, const MindMapNode& node, const NodeBoxLayout& box,
                   const NodePaintFlags& flags, qreal scale, QPainter& scratchPainter);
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
    if (outline.ellipse) {
        painter.drawEllipse(rect);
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
        if (outline.ellipse) {
            painter.drawEllipse(grown);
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
    // A block taller than the device (a long text on the root) draws the lines that show.
    int first = 0;
    int end = plain;
    if (const QRectF shown = shownArea(painter, lineHeight);
        !shown.isEmpty() && block.size.height() * scale > maxPicturePixels) {
        first =
            std::clamp(static_cast<int>(std::floor((shown.top() - rect.top()) / lineHeight)) - 1, 0, plain);
        end = std::clamp(static_cast<int>(std::ceil((shown.bottom() - rect.top()) / lineHeight)) + 1, first,
                         plain);
    }
    for (int i = first; i < end; ++i) {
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

const platform::ColorScheme& NodePainter::colorScheme() const { return d_->scheme; }

void NodePainter::paintCloud(QPainter& painter, const CloudStyle& cloud, const QRectF& box) const {
    QPen pen(cloudColor(cloud, d_->scheme), cloudStroke);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(cloudRect(box), cloudRadius, cloudRadius);
}

void NodePainter::paintNode(QPainter& painter, const MindMapNode& node, const NodeBoxLayout& box, QPointF topLeft,
                            const NodePaintFlags& flags) const {
    const NodePaintItem item{&node, &box, topLeft, flags};
    paintNodes(painter, std::span<const NodePaintItem>(&item, 1));
}

void NodePainter::paintNodes(QPainter& painter, std::span<const NodePaintItem> items) const {
    State& s = *d_;
    const QTransform device = painter.deviceTransform();
    const bool plainScale = device.type() <= QTransform::TxScale && device.m11() == device.m22() && device.m11() > 0;
    if (!s.cacheEnabled || !plainScale) {
        for (const NodePaintItem& item : items)
            paintDirect(painter, *item.node, *item.box, item.topLeft, item.flags);
        return;
    }
    const qreal scale = device.m11();
    const QTransform world = painter.worldTransform();
    // The device pixel ratio is what the painter adds below the world transform. The painter's
    // device would not do: while a widget is rendered into an image, it is the widget, whose
    // ratio need not be the image's.
    const qreal ratio = world.m11() > 0 ? scale / world.m11() : 1.0;
    if (scale != s.cacheScale || ratio != s.cacheRatio) {
        s.pictures.clear();
        s.cacheBytes = 0;
        s.cacheScale = scale;
        s.cacheRatio = ratio;
    }
    // The device transform also holds the widget's place in its window, which the painter adds
    // again under an identity world transform.
    const QPointF redirect = device.map(QPointF()) - world.map(QPointF()) * ratio;
    painter.setWorldTransform(QTransform());
    QPainter scratchPainter;
    for (const NodePaintItem& item : items) {
        // A box far larger than the view (a root holding a long text) is drawn where it shows
        // only: its picture would cost the whole box every time the scale changes.
        if (std::max(item.box->size.width(), item.box->size.height()) * scale > maxPicturePixels) {
            painter.setWorldTransform(world);
            paintDirect(painter, *item.node, *item.box, item.topLeft, item.flags);
            painter.setWorldTransform(QTransform());
            continue;
        }
        const State::PictureKey key{&item.node->fields(), item.box->size.width(), item.box->size.height(),
                                    flagBits(item.flags)};
        auto found = s.pictures.find(key);
        if (found == s.pictures.end()) {
            if (s.cacheBytes > maxCacheBytes) {
                s.pictures.clear();
                s.cacheBytes = 0;
            }
            found =
                s.pictures
                    .emplace(key, s.render(*this, *item.node, *item.box, item.flags, scale, scratchPainter))
                    .first;
            // The picture holds device pixels; drawn at its logical size on a high-density device
            // it covers them one to one instead of growing by the ratio.
            found->second.image.setDevicePixelRatio(ratio);
            s.cacheBytes += found->second.image.sizeInBytes();
        }
        const State::Picture& picture = found->second;
        // Whole device pixels: the picture was drawn for a box whose corner sits on one.
        const QPointF corner = device.map(item.topLeft);
        const QPoint at(qRound(corner.x()) + picture.offset.x(), qRound(corner.y()) + picture.offset.y());
        painter.drawImage((QPointF(at) - redirect) / ratio, picture.image);
    }
    painter.setWorldTransform(world);
}

NodePainter::State::Picture NodePainter::State::render(const NodePainter& owner, const MindMapNode& node,
                                                       const NodeBoxLayout& box, const NodePaintFlags& flags,
                                                       qreal scale, QPainter& scratchPainter) {
    const QRectF extent = nodePaintedExtent(box, flags, node.cloud().has_value());
    const QPoint offset(static_cast<int>(std::floor(extent.left() * scale)) - 1,
                        static_cast<int>(std::floor(extent.top() * scale)) - 1);
    const QSize size(static_cast<int>(std::ceil(extent.right() * scale)) + 2 - offset.x(),
                     static_cast<int>(std::ceil(extent.bottom() * scale)) + 2 - offset.y());
    if (size.width() <= scratchSide && size.height() <= scratchSide) {
        if (!scratchPainter.isActive()) {
            if (scratch.isNull())
                scratch = QImage(QSize(scratchSide, scratchSide), QImage::Format_ARGB32_Premultiplied);
            scratchPainter.begin(&scratch);
            scratchPainter.setRenderHint(QPainter::Antialiasing);
            scratchPainter.setRenderHint(QPainter::TextAntialiasing);
        }
        const QRect area(QPoint(0, 0), size);
        scratchPainter.resetTransform();
        scratchPainter.setCompositionMode(QPainter::CompositionMode_Source);
        scratchPainter.fillRect(area, Qt::transparent);
        scratchPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        scratchPainter.translate(-offset);
        scratchPainter.scale(scale, scale);
        owner.paintDirect(scratchPainter, node, box, QPointF(0, 0), flags);
        return Picture{node, scratch.copy(area), offset};
    }
    Picture picture{node, QImage(size, QImage::Format_ARGB32_Premultiplied), offset};
    picture.image.fill(Qt::transparent);
    QPainter painter(&picture.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(-offset);
    painter.scale(scale, scale);
    owner.paintDirect(painter, node, box, QPointF(0, 0), flags);
    return picture;
}

void NodePainter::setPictureCacheEnabled(bool enabled) {
    d_->cacheEnabled = enabled;
    d_->pictures.clear();
    d_->cacheBytes = 0;
}

void NodePainter::paintDirect(QPainter& painter, const MindMapNode& node, const NodeBoxLayout& box, QPointF topLeft,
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
