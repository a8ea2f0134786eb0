#pragma once

#include <QString>

#include "core/models/mind_map.h"
#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

// Stored positions from the tree layout's automatic slots. A stored position is the node's
// centre minus the root's centre. Pure functions over immutable nodes.

// Copies, in list order, of the non-root nodes that lacked a position and got one from the
// layout of the whole list. Left out: nodes below a floating node, and nodes the layout does not
// place (below a collapsed node, under a missing parent). Empty when the root id names no node.
ModelList<MindMapNode> placeUnpositionedNodes(const ModelList<MindMapNode>& nodes, const QString& rootNodeId,
                                              const NodeMetrics& metrics);

// Every sheet placed with its own root; the very same map when no node needed a position.
MindMap withMaterialisedPositions(const MindMap& map, const NodeMetrics& metrics);

// A new node with its automatic position as the last of its siblings; unchanged when it already
// has one or cannot be placed.
MindMapNode nodePlacedAmong(const MindMapNode& node, const ModelList<MindMapNode>& sheetNodes,
                            const NodeMetrics& metrics, const QString& rootNodeId);

}  // namespace idealoom
