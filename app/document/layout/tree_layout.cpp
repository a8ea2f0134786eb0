/*
 * Runs one complete layout per call: a TreePlacer over an indexed sheet gets its boxes or a way to
 * measure them, places the nodes and hands back the result.
 */
#include "document/layout/tree_layout.h"

#include "core/models/root_balance.h"

#include <QPointF>
#include <QSizeF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "document/layout/sheet_tree.h"
#include "document/layout/tree_placer.h"

namespace idealoom {

using layout::SheetTree;

LayoutResult TreeLayout::compute(const ModelList<MindMapNode>& nodes, const QString& rootNodeId,
                                 const NodeMetrics& metrics) {
    return compute(SheetTree(nodes, rootNodeId), metrics);
}

LayoutResult TreeLayout::compute(const SheetTree& tree, const NodeMetrics& metrics) {
    // An empty sheet returns here because the placer writes the root's centre unconditionally.
    if (tree.size() == 0)
        return LayoutResult{{}, QSizeF(800, 600)};
    layout::TreePlacer placer(tree, {});
    if (tree.mostlyPositioned()) {
        metrics.keepWarmFor(static_cast<std::size_t>(tree.size()));
        // Measures a box only when placing reads it; those under a folded node may never be.
        placer.setMeasure([&tree, &metrics](int i) { return metrics.measureAt(tree, i); });
    } else {
        // With every box known, place() computes all slots in one backward sweep.
        placer.setBoxes(metrics.measureSheet(tree));
    }
    placer.place();
    return placer.result();
}

LayoutResult TreeLayout::compute(const SheetTree& tree, std::vector<QSizeF> sizes,
                                 std::span<const char> withoutPosition) {
    if (tree.size() == 0)
        return LayoutResult{{}, QSizeF(800, 600)};
    layout::TreePlacer placer(tree, withoutPosition);
    placer.setBoxes(sizes);
    placer.place();
    return placer.result();
}

ModelList<MindMapNode> TreeLayout::balanceRootChildren(const ModelList<MindMapNode>& nodes, const QString& rootNodeId) {
    // Unqualified, the name would find this member and call itself without end.
    return idealoom::balanceRootChildren(nodes, rootNodeId);
}

}  // namespace idealoom
