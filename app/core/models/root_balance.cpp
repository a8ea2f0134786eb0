/*
 * Spreads a root's children over both sides when they all hang on one. sidesToChange only decides,
 * and the two overloads apply its answer, in place or to a copy.
 */
#include "core/models/root_balance.h"

namespace idealoom {
namespace {

// The children to flip, and to which side; empty when the root is balanced already.
std::vector<std::pair<std::size_t, PositionSide>> sidesToChange(const std::vector<MindMapNode>& nodes,
                                                                const QString& rootNodeId) {
    std::vector<std::size_t> children;
    bool anyLeft = false;
    bool anyRight = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MindMapNode& node = nodes[i];
        // Floating nodes are neither counted nor looked at for their side.
        if (node.parentId() != rootNodeId || node.nodeType() == NodeType::floating)
            continue;
        children.push_back(i);
        (node.positionSide() == PositionSide::topOrLeft ? anyLeft : anyRight) = true;
    }
    std::vector<std::pair<std::size_t, PositionSide>> changes;
    // One child on the other side is enough to leave everything alone: five left and one right
    // stay so.
    if (children.size() < 2 || (anyLeft && anyRight))
        return changes;
    // Five children give (5 + 1) / 2 = 3 on the right; if all five were there already, only the
    // last two are listed as changes.
    const std::size_t rightCount = (children.size() + 1) / 2;
    for (std::size_t n = 0; n < children.size(); ++n) {
        const PositionSide side = n < rightCount ? PositionSide::bottomOrRight : PositionSide::topOrLeft;
        if (nodes[children[n]].positionSide() != side)
            changes.emplace_back(children[n], side);
    }
    return changes;
}

}  // namespace

void balanceRootChildren(std::vector<MindMapNode>& nodes, const QString& rootNodeId) {
    for (const auto& [index, side] : sidesToChange(nodes, rootNodeId))
        nodes[index] = nodes[index].copyWith({.positionSide = side});
}

ModelList<MindMapNode> balanceRootChildren(const ModelList<MindMapNode>& nodes, const QString& rootNodeId) {
    const auto changes = sidesToChange(nodes.items(), rootNodeId);
    // Hands back the same list, so isSameList tells a caller that nothing moved.
    if (changes.empty())
        return nodes;
    std::vector<MindMapNode> balanced = nodes.items();
    for (const auto& [index, side] : changes)
        balanced[index] = balanced[index].copyWith({.positionSide = side});
    return ModelList<MindMapNode>(std::move(balanced));
}

}  // namespace idealoom
