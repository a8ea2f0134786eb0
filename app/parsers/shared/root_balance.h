#pragma once

#include <QString>
#include <vector>

#include "core/models/mind_map_node.h"

namespace idealoom {

// The balance every import applies to a sheet's root: when two or more non-floating children of
// the root all hang on one side, the first half (rounded up) hangs bottom-or-right and the rest
// top-or-left; no other node changes and the order stays. Kept here until the tree layout offers
// its own.
void balanceRootChildren(std::vector<MindMapNode>& nodes, const QString& rootId);

}  // namespace idealoom
