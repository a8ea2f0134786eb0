#include "features/map_view/paint/edge_painter.h"

#include <QPainter>

#include "features/map_view/layout/node_centres.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {

struct EdgePainter::State {
    QColor connector;
    QColor freeConnector;
};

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

void EdgePainter::paint(QPainter&, const ModelList<MindMapNode>&, const ModelList<MindMapEdge>&, const CentreOf&,
                        const std::optional<QRectF>&) const {}

}  // namespace idealoom
