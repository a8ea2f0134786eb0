#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/models/mind_map_edge.h"
#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"

class QPainter;

namespace idealoom {

class NodeCentres;

namespace platform {
struct ColorScheme;
}

// Paints a sheet's parent-child connectors and free connectors between node centres, on one
// layer beneath the boxes. Curves whose bounds miss the visible scene rectangle are skipped.
class EdgePainter {
public:
    // The centre of a placed node, nothing for a node that is not drawn.
    using CentreOf = std::function<const QPointF*(const QString& id)>;

    EdgePainter(QColor connectorColor, QColor freeConnectorColor);
    // Outline for parent-child connectors, tertiary (secondary when missing) for free ones.
    explicit EdgePainter(const platform::ColorScheme& scheme);
    ~EdgePainter();
    EdgePainter(const EdgePainter&) = delete;
    EdgePainter& operator=(const EdgePainter&) = delete;

    void paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
               const NodeCentres& centres, const std::optional<QRectF>& visible = std::nullopt) const;
    // For centres that are not a layout's, such as a drag in progress.
    void paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
               const CentreOf& centreOf, const std::optional<QRectF>& visible = std::nullopt) const;

    QColor connectorColor() const;
    QColor freeConnectorColor() const;

    static constexpr qreal connectorWidth = 1.5;
    static constexpr qreal defaultFreeWidth = 1.5;
    static constexpr qreal chevronLength = 10;
    static constexpr qreal chevronAngle = 0.4;
    static constexpr qreal discRadius = 4;
    static constexpr qreal squareSide = 8;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace idealoom
