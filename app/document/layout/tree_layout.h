#pragma once

#include <QSizeF>
#include <QString>
#include <span>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/layout_result.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

namespace layout {
class SheetTree;
}

// Places one sheet: the root in the middle, its children in a right and a left group, each
// further level beside its parent, every sibling in a slot as tall as its subtree; nodes with a
// stored position keep it and the others avoid them. Linear in the number of nodes and free of
// recursion, so very deep or damaged trees neither overflow the stack nor hang.
class TreeLayout {
public:
    // Frame of the computation before the result is shifted to its margin.
    static constexpr double rootCentre = 3000;
    static constexpr double siblingGap = 18;
    static constexpr double levelGap = 60;
    static constexpr double margin = 140;
    static constexpr double floatingX = 3440;

    static LayoutResult compute(const ModelList<MindMapNode>& nodes, const QString& rootNodeId,
                                const NodeMetrics& metrics);
    // The same over a sheet already indexed, for callers that need the index too.
    static LayoutResult compute(const layout::SheetTree& tree, const NodeMetrics& metrics);
    // The same with the boxes already measured (NodeMetrics::measureSheet), as if the nodes
    // flagged in withoutPosition (by list index; empty for none) had no stored position.
    static LayoutResult compute(const layout::SheetTree& tree, std::vector<QSizeF> sizes,
                                std::span<const char> withoutPosition);

    // With two or more non-floating root children all on one side, the first half (rounded up)
    // go right and the rest left, as copies; otherwise the very list given comes back.
    static ModelList<MindMapNode> balanceRootChildren(const ModelList<MindMapNode>& nodes, const QString& rootNodeId);
};

}  // namespace idealoom
