/*
 * Collects the places of the root's non-floating children, then gives them new sides unless both
 * sides are in use already.
 */
#include "parsers/shared/root_balance.h"

namespace idealoom {

void balanceRootChildren(std::vector<MindMapNode>& nodes, const QString& rootId) {
    std::vector<std::size_t> children;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MindMapNode& node = nodes[i];
        if (node.parentId() == rootId && node.nodeType() != NodeType::floating)
            children.push_back(i);
    }
    // A single child has nothing to be balanced against and keeps its side.
    if (children.size() <= 1)
        return;
    bool anyLeft = false;
    bool anyRight = false;
    for (std::size_t i : children)
        (nodes[i].positionSide() == PositionSide::topOrLeft ? anyLeft : anyRight) = true;
    if (anyLeft && anyRight)
        return;
    // With five children firstHalf is 3: the first three go bottom-or-right, the last two
    // top-or-left.
    const std::size_t firstHalf = (children.size() + 1) / 2;
    for (std::size_t k = 0; k < children.size(); ++k) {
        const PositionSide side = k < firstHalf ? PositionSide::bottomOrRight : PositionSide::topOrLeft;
        nodes[children[k]] = nodes[children[k]].copyWith({.positionSide = side});
    }
}

}  // namespace idealoom
