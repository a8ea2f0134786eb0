#include "features/map_view/paint/edge_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/models/color_text.h"
#include "features/map_view/layout/node_centres.h"
#include "features/map_view/paint/dash_spans.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {

namespace {

// Enough straight pieces that a dash cut along them lands within a fraction of a unit.
constexpr int flattenSteps = 32;
constexpr qreal headReach = 10;

struct Cubic {
    QPointF from, c1, c2, to;

    QPointF at(qreal t) const {
        const qreal u = 1 - t;
        return u * u * u * from + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * to;
    }
};

Cubic connectorCurve(QPointF from, QPointF to) {
    const qreal a = 0.6 * (to.x() - from.x());
    return {from, QPointF(from.x() + a, from.y()), QPointF(to.x() - a, to.y()), to};
}

// The curve's control points lie within the box of its ends, so the box of the ends bounds it.
bool misses(const std::optional<QRectF>& visible, QPointF a, QPointF b, qreal reach) {
    if (!visible)
        return false;
    const QRectF bounds = QRectF(a, b).normalized().adjusted(-reach, -reach, reach, reach);
    return !bounds.intersects(*visible);
}

void addDashes(QPainterPath& path, const Cubic& curve, DashPattern pattern, std::vector<QPointF>& points,
               std::vector<qreal>& lengths) {
    points.clear();
    lengths.clear();
    qreal total = 0;
    for (int i = 0; i <= flattenSteps; ++i) {
        const QPointF p = curve.at(static_cast<qreal>(i) / flattenSteps);
        if (i > 0)
            total += std::hypot(p.x() - points.back().x(), p.y() - points.back().y());
        points.push_back(p);
        lengths.push_back(total);
    }
    const auto pointAt = [&](qreal distance, std::size_t& segment) {
        while (segment + 2 < points.size() && lengths[segment + 1] < distance)
            ++segment;
        const qreal span = lengths[segment + 1] - lengths[segment];
        const qreal t = span > 0 ? (distance - lengths[segment]) / span : 0;
        return points[segment] + (points[segment + 1] - points[segment]) * t;
    };
    std::size_t segment = 0;
    for (const DashSpan& dash : dashSpans(total, pattern)) {
        path.moveTo(pointAt(dash.start, segment));
        std::size_t inner = segment;
        const QPointF end = pointAt(dash.end, segment);
        for (std::size_t i = inner + 1; i <= segment; ++i)
            path.lineTo(points[i]);
        path.lineTo(end);
    }
}

}  // namespace

struct EdgePainter::State {
    QColor connector;
    QColor freeConnector;
    // Reused every frame so that painting allocates only when a sheet grows.
    mutable QPainterPath connectors;
    mutable QPainterPath free;
    mutable std::vector<QPointF> points;
    mutable std::vector<qreal> lengths;

    void paintHead(QPainter& painter, ArrowType type, QPointF tip, QPointF from, const QPen& pen,
                   const QColor& color) const;
};

void EdgePainter::State::paintHead(QPainter& painter, ArrowType type, QPointF tip, QPointF from, const QPen& pen,
                                   const QColor& color) const {
    switch (type) {
    case ArrowType::none:
        return;
    case ArrowType::defaultArrow: {
        const qreal theta = std::atan2(tip.y() - from.y(), tip.x() - from.x());
        const QPointF left = tip - chevronLength * QPointF(std::cos(theta - chevronAngle), std::sin(theta - chevronAngle));
        const QPointF right = tip - chevronLength * QPointF(std::cos(theta + chevronAngle), std::sin(theta + chevronAngle));
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QPointF chevron[3] = {left, tip, right};
        painter.drawPolyline(chevron, 3);
        return;
    }
    case ArrowType::circle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(tip, discRadius, discRadius);
        return;
    case ArrowType::square:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRect(QRectF(tip.x() - squareSide / 2, tip.y() - squareSide / 2, squareSide, squareSide));
        return;
    }
}

EdgePainter::EdgePainter(QColor connectorColor, QColor freeConnectorColor) : d_(std::make_unique<State>()) {
    d_->connector = connectorColor;
    d_->freeConnector = freeConnectorColor;
}

EdgePainter::EdgePainter(const platform::ColorScheme& scheme)
    : EdgePainter(scheme.outline, scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary) {}

EdgePainter::~EdgePainter() = default;

QColor EdgePainter::connectorColor() const { return d_->connector; }

QColor EdgePainter::freeConnectorColor() const { return d_->freeConnector; }

void EdgePainter::paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
                        const NodeCentres& centres, const std::optional<QRectF>& visible) const {
    paint(painter, nodes, edges, [&centres](const QString& id) { return centres.find(id); }, visible);
}

void EdgePainter::paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
                        const CentreOf& centreOf, const std::optional<QRectF>& visible) const {
    const State& s = *d_;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // All parent-child connectors share one pen, so they are stroked as one path.
    s.connectors.clear();
    for (const MindMapNode& node : nodes) {
        if (!node.parentId())
            continue;
        const QPointF* from = centreOf(*node.parentId());
        const QPointF* to = from ? centreOf(node.id()) : nullptr;
        if (!to || misses(visible, *from, *to, connectorWidth))
            continue;
        const Cubic curve = connectorCurve(*from, *to);
        s.connectors.moveTo(curve.from);
        s.connectors.cubicTo(curve.c1, curve.c2, curve.to);
    }
    if (!s.connectors.isEmpty()) {
        QPen pen(s.connector, connectorWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(s.connectors, pen);
    }

    for (const MindMapEdge& edge : edges) {
        const QPointF* from = centreOf(edge.sourceId());
        const QPointF* to = from ? centreOf(edge.targetId()) : nullptr;
        if (!to)
            continue;
        const ArrowLinkStyle& style = edge.style();
        const qreal width = style.width().value_or(defaultFreeWidth);
        if (misses(visible, *from, *to, std::max(width, headReach)))
            continue;
        const QColor color = (style.color() ? parseColorText(*style.color()) : std::nullopt).value_or(s.freeConnector);
        const QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        const Cubic curve = connectorCurve(*from, *to);
        s.free.clear();
        if (style.dash() == DashPattern::solid) {
            s.free.moveTo(curve.from);
            s.free.cubicTo(curve.c1, curve.c2, curve.to);
        } else {
            addDashes(s.free, curve, style.dash(), s.points, s.lengths);
        }
        painter.strokePath(s.free, pen);
        s.paintHead(painter, style.endArrow(), *to, *from, pen, color);
        s.paintHead(painter, style.startArrow(), *from, *to, pen, color);
    }
    painter.restore();
}

}  // namespace idealoom
