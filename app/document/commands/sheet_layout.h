#pragma once

#include <QString>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

// The sheet on screen when a node content command was built: its nodes (in the map's order), its
// root and the canvas's metrics, so that a node whose box changes can re-place its siblings.
struct SheetLayout {
    SheetLayout(ModelList<MindMapNode> sheetNodes, QString root, NodeMetrics canvasMetrics)
        : nodes(std::move(sheetNodes)), rootNodeId(std::move(root)), metrics(std::move(canvasMetrics)) {}

    ModelList<MindMapNode> nodes;
    QString rootNodeId;
    NodeMetrics metrics;
};

}  // namespace idealoom
