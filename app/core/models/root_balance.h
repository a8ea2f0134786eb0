#pragma once

#include <QString>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"

namespace idealoom {

// When two or more non-floating children of the root all hang on one side, the first half
// (rounded up) hangs bottom-or-right and the rest top-or-left; nothing else changes and the order
// stays. Shared by the tree layout and the importers.
ModelList<MindMapNode> balanceRootChildren(const ModelList<MindMapNode>& nodes, const QString& rootNodeId);
// The same, in place, for readers that build their nodes in a vector.
void balanceRootChildren(std::vector<MindMapNode>& nodes, const QString& rootNodeId);

}  // namespace idealoom
