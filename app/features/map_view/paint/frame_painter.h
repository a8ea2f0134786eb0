#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/models/boundary.h"
#include "core/models/model_list.h"

class QPainter;

namespace idealoom {

namespace platform {
struct ColorScheme;
}

// Where a frame (`Boundary`) is drawn: around the boxes of the nodes it covers that are placed.
struct FrameOutline {
    QString id;
    QRectF rect;
    std::optional<QString> title;
};

// Room between a frame and the boxes inside it, beyond a cloud's outline.
inline constexpr qreal frameMargin = 12;

// The outlines of the frames that cover at least one placed node, in the order of the frames.
// boxOf: the scene rectangle of a placed node's box, nothing for a node that is not drawn.
std::vector<FrameOutline> frameOutlines(const ModelList<Boundary>& frames,
                                        const std::function<std::optional<QRectF>(const QString& nodeId)>& boxOf);

// Where the line from the outline's centre towards `toward` leaves the outline; a connector
// that ends at a frame ends there.
QPointF pointOnOutline(const QRectF& outline, QPointF toward);

// Paints frames as dashed rounded outlines over a faint fill, each with its title above its top
// left corner, in the free connectors' colour (tertiary, secondary when missing).
class FramePainter {
public:
    explicit FramePainter(const platform::ColorScheme& scheme);
    explicit FramePainter(QColor color) : color_(color) {}

    void paint(QPainter& painter, const std::vector<FrameOutline>& frames,
               const std::optional<QRectF>& visible = std::nullopt) const;

    QColor color() const { return color_; }

    static constexpr qreal radius = 12;
    static constexpr qreal strokeWidth = 1.5;
    static constexpr qreal titleSize = 11;

private:
    QColor color_;
};

}  // namespace idealoom
