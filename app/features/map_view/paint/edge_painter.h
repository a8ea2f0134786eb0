#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/models/mind_map_edge.h"
#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"

class QPainter;
class QPaintDevice;

namespace idealoom {

class NodeCentres;

namespace platform {
struct ColorScheme;
}

// Paints a sheet's parent-child connectors and free connectors between node centres, on one
// layer beneath the boxes. A free connector whose end names a frame ends on the frame's outline.
// Curves whose bounds miss the visible scene rectangle are skipped.
class EdgePainter {
public:
    // The centre of a placed node, nothing for a node that is not drawn.
    using CentreOf = std::function<const QPointF*(const QString& id)>;
    // The outline of a drawn frame, nothing for an id that names none.
    using OutlineOf = std::function<const QRectF*(const QString& id)>;

    // backdrop: the opaque colour the connectors are drawn over, when known (lines thinner than a
    // pixel are mixed with it instead of blended).
    EdgePainter(QColor connectorColor, QColor freeConnectorColor, QColor backdrop = QColor());
    // Outline for parent-child connectors, tertiary (secondary when missing) for free ones, over
    // the surface.
    explicit EdgePainter(const platform::ColorScheme& scheme);
    ~EdgePainter();
    EdgePainter(const EdgePainter&) = delete;
    EdgePainter& operator=(const EdgePainter&) = delete;

    void paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
               const NodeCentres& centres, const std::optional<QRectF>& visible = std::nullopt,
               const OutlineOf& frameOutlineOf = {}) const;
    // For centres that are not a layout's, such as a drag in progress.
    void paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
               const CentreOf& centreOf, const std::optional<QRectF>& visible = std::nullopt,
               const OutlineOf& frameOutlineOf = {}) const;

    // The layout as arrays over the node list, and the child indices (ascending) of the only
    // parent-child connectors to look at: a spatial index found them near the view.
    struct IndexedCentres {
        const std::vector<QPointF>& centreAt;
        const std::vector<char>& placedAt;
        const std::vector<int>& parentAt;
        const std::vector<int>& children;
    };
    // As above, the free connectors' ends still found through `centreOf`.
    void paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
               const IndexedCentres& indexed, const CentreOf& centreOf, const std::optional<QRectF>& visible,
               const OutlineOf& frameOutlineOf = {}) const;

    // A fan of hundreds of wide connectors painted into `device` (a window's own image) is stroked
    // aside on workers instead of within the paint, which then leaves the fan out and everything
    // after it (`fanAside`); `ready` runs on the interface thread once the strokes are done, and
    // a paint of the same fan over the same pixels copies them in. Other devices (a grab, a tile)
    // are painted at once.
    void strokeWideFansAside(const QPaintDevice* device, std::function<void()> ready);
    // What the last paint did with a fan wide enough to stroke aside: none there, left out while
    // its strokes are made, copied in, or stroked at once (its frame came before the strokes of an
    // earlier one were done).
    enum class FanAside { none, pending, copied, atOnce };
    FanAside fanAside() const;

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
