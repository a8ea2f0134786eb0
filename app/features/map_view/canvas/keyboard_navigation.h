#pragma once

#include <QString>
#include <optional>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_centres.h"

namespace idealoom {

enum class NavigationKey { left, right, up, down, home };

// Where an arrow key or Home moves the selection among the laid-out nodes. Towards the children
// (right on the right side of the map, left on the left side) goes to the topmost child, the other
// way to the parent; up and down go to the neighbouring sibling above or below on the same side.
// From the root, right and left go to the topmost child on that side. With nothing selected (or a
// selection that is no longer laid out) every key selects the root. None when there is nowhere
// to go.
std::optional<QString> navigationTarget(NavigationKey key, const std::optional<QString>& selectedId,
                                        const ModelList<MindMapNode>& nodes, const NodeCentres& centres,
                                        const QString& rootNodeId);

}  // namespace idealoom
