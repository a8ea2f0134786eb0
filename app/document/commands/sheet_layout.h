#pragma once

#include <QString>
#include <memory>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_metrics.h"
#include "document/layout/sheet_links.h"

namespace idealoom {

// The sheet on screen when a node content command was built: its nodes (in the map's order), its
// root and the canvas's metrics, so that a node whose box changes can re-place its siblings.
struct SheetLayout {
    SheetLayout(ModelList<MindMapNode> sheetNodes, QString root, NodeMetrics canvasMetrics,
                std::shared_ptr<const SheetLinks> sheetLinks = nullptr)
        : nodes(std::move(sheetNodes)),
          rootNodeId(std::move(root)),
          metrics(std::move(canvasMetrics)),
          links(std::move(sheetLinks)) {}

    ModelList<MindMapNode> nodes;
    QString rootNodeId;
    NodeMetrics metrics;
    // The canvas's links of `nodes`, when it has them; none makes the commands walk the list.
    std::shared_ptr<const SheetLinks> links;
};

}  // namespace idealoom
