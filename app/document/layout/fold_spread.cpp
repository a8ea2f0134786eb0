/*
 * Finds sheets where a collapsed node still has room below it for its hidden descendants, and
 * clears the positions there. hasFoldSpread measures every node, adds up subtree heights as if
 * nothing were folded, and compares the distance between neighbouring siblings with the room the
 * fold hides. withoutFoldSpread applies that test to each sheet of a map.
 */
#include "document/layout/fold_spread.h"

#include <QSet>
#include <vector>

#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"

namespace idealoom {

using layout::SheetTree;
namespace {

// Hidden room below this is within what a change of font or a drag can explain.
constexpr double minHiddenRoom = 2 * TreeLayout::siblingGap + 4;
// The part of the hidden room that a stretch must span to count.
constexpr double spanShare = 0.75;

// Subtree heights as the earlier layout computed them, hidden descendants included; children
// before parents, without recursion.
std::vector<double> spreadSlots(const SheetTree& tree, const std::vector<double>& heights) {
    const auto count = static_cast<std::size_t>(tree.size());
    std::vector<int> order;
    order.reserve(count);
    order.push_back(tree.root());
    // The list grows while it is walked, which puts each parent ahead of its children; read
    // backwards, it has every child's height ready before its parent needs it.
    for (std::size_t at = 0; at < order.size(); ++at) {
        for (int child : tree.children(order[at]))
            order.push_back(child);
    }
    std::vector<double> subtreeHeights(heights);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto children = tree.children(*it);
        if (children.empty())
            continue;
        // Three leaf children of height 40 take 120 plus two gaps; a parent of height 40 gets that
        // sum, while one taller than the sum keeps its own height.
        double sum = TreeLayout::siblingGap * static_cast<double>(children.size() - 1);
        for (int child : children)
            sum += subtreeHeights[static_cast<std::size_t>(child)];
        subtreeHeights[static_cast<std::size_t>(*it)] = std::max(heights[static_cast<std::size_t>(*it)], sum);
    }
    return subtreeHeights;
}

// Compares each collapsed sibling with the next one in the group. Positions are taken as vertical
// centres, so half of each height lies between them, and half of the hidden room is expected on
// that side. With both heights 40 and 200 hidden, needed is 40 plus the gap, and the pair counts
// as spread once it stands a further 75 apart (0.75 * 200 / 2).
bool groupIsSpread(const SheetTree& tree, const std::vector<int>& group, const std::vector<double>& heights,
                   const std::vector<double>& subtreeHeights) {
    for (std::size_t k = 0; k + 1 < group.size(); ++k) {
        const int a = group[k];
        const int b = group[k + 1];
        // The position checks also guard the dereferences below.
        if (!tree.isCollapsed(a) || tree.children(a).empty() || !tree.hasPosition(a) || !tree.hasPosition(b))
            continue;
        const double own = heights[static_cast<std::size_t>(a)];
        const double hidden = subtreeHeights[static_cast<std::size_t>(a)] - own;
        if (hidden < minHiddenRoom)
            continue;
        const double apart = *tree.node(b).positionY() - *tree.node(a).positionY();
        const double needed = (own + heights[static_cast<std::size_t>(b)]) / 2 + TreeLayout::siblingGap;
        if (apart - needed >= spanShare * hidden / 2)
            return true;
    }
    return false;
}

}  // namespace

bool hasFoldSpread(const ModelList<MindMapNode>& sheetNodes, const QString& rootNodeId, const NodeMetrics& metrics) {
    // Without a folded node there is nothing to find, so the tree and the measuring are skipped.
    bool anyFolded = false;
    for (const MindMapNode& node : sheetNodes)
        anyFolded = anyFolded || node.collapsed();
    if (!anyFolded)
        return false;
    const SheetTree tree(sheetNodes, rootNodeId);
    if (tree.root() == SheetTree::none)
        return false;
    std::vector<double> heights(static_cast<std::size_t>(tree.size()));
    for (int i = 0; i < tree.size(); ++i)
        heights[static_cast<std::size_t>(i)] = metrics.measure(tree.node(i), i == tree.root()).height();
    const std::vector<double> subtreeHeights = spreadSlots(tree, heights);
    for (int parent = 0; parent < tree.size(); ++parent) {
        const auto children = tree.children(parent);
        if (children.size() < 2)
            continue;
        // The root's children stack in two groups, one per side; every other node's in one.
        std::vector<int> right;
        std::vector<int> left;
        for (int child : children)
            (parent == tree.root() && tree.isLeftSide(child) ? left : right).push_back(child);
        if (groupIsSpread(tree, right, heights, subtreeHeights) || groupIsSpread(tree, left, heights, subtreeHeights))
            return true;
    }
    return false;
}

MindMap withoutFoldSpread(const MindMap& map, const NodeMetrics& metrics) {
    QSet<QString> cleared;
    for (const Sheet& sheet : map.sheets()) {
        const ModelList<MindMapNode> nodes = map.nodesForSheet(sheet.id());
        if (!hasFoldSpread(nodes, sheet.rootNodeId(), metrics))
            continue;
        for (const MindMapNode& node : nodes) {
            // The node's own type decides: a child of a floating node is cleared unless it is
            // floating itself.
            if (node.id() != sheet.rootNodeId() && node.nodeType() != NodeType::floating)
                cleared.insert(node.id());
        }
    }
    if (cleared.isEmpty())
        return map;
    // Rebuilt in the map's order, across all sheets; nodes of sheets that passed the test go in
    // unchanged.
    std::vector<MindMapNode> nodes;
    nodes.reserve(map.nodes().size());
    for (const MindMapNode& node : map.nodes()) {
        if (!cleared.contains(node.id())) {
            nodes.push_back(node);
            continue;
        }
        MindMapNode::Fields fields = node.fields();
        fields.positionX.reset();
        fields.positionY.reset();
        nodes.emplace_back(std::move(fields));
    }
    return map.copyWith(ModelList<MindMapNode>(std::move(nodes)));
}

}  // namespace idealoom
