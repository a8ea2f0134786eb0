/*
 * Turns the slots of the automatic tree layout into stored positions for nodes that have none. The
 * core step collects the unpositioned nodes of one list, lays out the whole list and returns
 * changed copies of those that got a slot. The map-wide step runs it per sheet and swaps the
 * copies in by node id, while the single-node step appends the newcomer to its sheet's list and
 * picks its own copy from the result. Inputs stay untouched.
 */
#include "document/layout/layout_materialiser.h"

#include <QHash>
#include <vector>

#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"

namespace idealoom {

using layout::SheetTree;

namespace {

// One missing coordinate is enough: a node with just an x counts as unpositioned, and both of its
// coordinates are then replaced.
bool lacksPosition(const MindMapNode& node) {
    return !node.positionX() || !node.positionY();
}

}  // namespace

ModelList<MindMapNode> placeUnpositionedNodes(const ModelList<MindMapNode>& nodes, const QString& rootNodeId,
                                              const NodeMetrics& metrics) {
    std::vector<int> candidates;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].id() != rootNodeId && lacksPosition(nodes[i]))
            candidates.push_back(static_cast<int>(i));
    }
    if (candidates.empty())
        return {};
    const SheetTree tree(nodes, rootNodeId);
    const LayoutResult layout = TreeLayout::compute(tree, metrics);
    const QPointF* root = layout.positions.find(rootNodeId);
    if (!root)
        return {};
    std::vector<MindMapNode> placed;
    // The indices come from the list but are used on the tree, so the tree has to keep the nodes
    // in list order.
    for (int i : candidates) {
        if (tree.hasFloatingAncestor(i))
            continue;
        const MindMapNode& node = tree.node(i);
        const QPointF* centre = layout.positions.find(node.id());
        if (!centre)
            continue;
        // With the root's centre at (500, 300), a node centred at (650, 260) is stored as (150,
        // -40).
        placed.push_back(node.copyWith({.positionX = centre->x() - root->x(), .positionY = centre->y() - root->y()}));
    }
    return ModelList<MindMapNode>(std::move(placed));
}

MindMap withMaterialisedPositions(const MindMap& map, const NodeMetrics& metrics) {
    QHash<QString, MindMapNode> copies;
    for (const Sheet& sheet : map.sheets()) {
        const ModelList<MindMapNode> sheetNodes = map.nodesForSheet(sheet.id());
        if (sheetNodes.empty())
            continue;
        for (const MindMapNode& copy : placeUnpositionedNodes(sheetNodes, sheet.rootNodeId(), metrics))
            copies.insert(copy.id(), copy);
    }
    if (copies.isEmpty())
        return map;
    std::vector<MindMapNode> nodes;
    nodes.reserve(map.nodes().size());
    for (const MindMapNode& node : map.nodes()) {
        const auto copy = copies.constFind(node.id());
        // The copies of all sheets share one hash, so the sheet is compared too: a node with the
        // same id on another sheet must not be replaced by this copy.
        nodes.push_back(copy != copies.cend() && node.sheetId() == copy->sheetId() ? *copy : node);
    }
    return map.copyWith(ModelList<MindMapNode>(std::move(nodes)));
}

MindMapNode nodePlacedAmong(const MindMapNode& node, const ModelList<MindMapNode>& sheetNodes,
                            const NodeMetrics& metrics, const QString& rootNodeId) {
    if (!lacksPosition(node))
        return node;
    std::vector<MindMapNode> withNode = sheetNodes.items();
    withNode.push_back(node);
    // Other unpositioned nodes of the sheet are placed in this run as well, but their copies are
    // dropped.
    for (const MindMapNode& placed : placeUnpositionedNodes(ModelList<MindMapNode>(std::move(withNode)), rootNodeId, metrics)) {
        if (placed.id() == node.id())
            return placed;
    }
    return node;
}

}  // namespace idealoom
