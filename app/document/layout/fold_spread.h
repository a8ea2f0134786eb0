#pragma once

#include <QString>

#include "core/models/mind_map.h"
#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

// Maps placed while a folded node still kept the room of its whole hidden subtree: their stored
// positions hold the empty stretches beside every folded branch (an imported manual spread over
// tens of thousands of pixels). Told apart by those stretches: two neighbouring siblings at least
// most of the hidden room apart, below a folded node whose hidden subtree is taller than its box.

// Whether the sheet's stored positions show that spread.
bool hasFoldSpread(const ModelList<MindMapNode>& sheetNodes, const QString& rootNodeId, const NodeMetrics& metrics);

// The map with the stored positions of every spread sheet cleared (but the root's and those of
// floating nodes), so that the automatic placement lays those sheets out afresh; the very same
// map when no sheet shows the spread.
MindMap withoutFoldSpread(const MindMap& map, const NodeMetrics& metrics);

}  // namespace idealoom
