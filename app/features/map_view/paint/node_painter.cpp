#include "features/map_view/paint/node_painter.h"

#include <QPainter>

#include "core/models/cloud_style.h"
#include "core/models/mind_map_node.h"
#include "features/map_view/layout/node_box_layout.h"

namespace idealoom {

struct NodePainter::State {
    platform::ColorScheme scheme;
};

NodePainter::NodePainter(const platform::ColorScheme& scheme) : d_(std::make_unique<State>()) { d_->scheme = scheme; }
NodePainter::~NodePainter() = default;
void NodePainter::setColorScheme(const platform::ColorScheme& scheme) { d_->scheme = scheme; }
const platform::ColorScheme& NodePainter::colorScheme() const { return d_->scheme; }

void NodePainter::paintNode(QPainter&, const MindMapNode&, const NodeBoxLayout&, QPointF, const NodePaintFlags&) const {}
void NodePainter::paintCloud(QPainter&, const CloudStyle&, const QRectF&) const {}

}  // namespace idealoom
