/*
 * Answers which node an arrow key or Home selects next, from the parent links of the nodes and the
 * centres of their layout. The side of a node is read from its centre against the root's, and that
 * decides whether left and right mean child or parent. Up and down search the siblings by vertical
 * distance. Nothing is kept between calls: each one walks the node list, and nodes without a
 * centre are passed over as targets.
 */
#include "features/map_view/canvas/keyboard_navigation.h"

#include <QHash>
#include <limits>

namespace idealoom {
namespace {

struct Candidate {
    const MindMapNode* node = nullptr;
    double y = 0;
};

// The laid-out child of `parentId` that `accept` takes and that lies topmost.
template <typename Accept>
std::optional<QString> topmostChild(const QString& parentId, const ModelList<MindMapNode>& nodes,
                                    const NodeCentres& centres, Accept accept) {
    // Stays empty when no child passes, and the caller then gets no target.
    std::optional<QString> best;
    double bestY = std::numeric_limits<double>::infinity();
    for (const MindMapNode& node : nodes) {
        if (node.parentId() != parentId || node.nodeType() == NodeType::floating)
            continue;
        // A child without a centre is not laid out and cannot be selected. Of two children at the
        // same height, the first in the list wins, since the comparison drops equals.
        const QPointF* c = centres.find(node.id());
        if (!c || !accept(*c) || c->y() >= bestY)
            continue;
        best = node.id();
        bestY = c->y();
    }
    return best;
}

}  // namespace

std::optional<QString> navigationTarget(NavigationKey key, const std::optional<QString>& selectedId,
                                        const ModelList<MindMapNode>& nodes, const NodeCentres& centres,
                                        const QString& rootNodeId) {
    // Without a centre for the root there is no side to judge by, so no key has a target.
    const QPointF* rootCentre = centres.find(rootNodeId);
    if (!rootCentre)
        return std::nullopt;
    if (key == NavigationKey::home || !selectedId || !centres.contains(*selectedId))
        return rootNodeId;
    const QString& id = *selectedId;
    const QPointF here = centres.value(id);
    const MindMapNode* selected = nullptr;
    for (const MindMapNode& node : nodes) {
        if (node.id() == id)
            selected = &node;
    }
    // A centre can exist for an id that is not in this list; the root is then the fallback.
    if (!selected)
        return rootNodeId;
    const bool isRoot = id == rootNodeId;
    if (isRoot) {
        // Up and down have no meaning at the root, which has no siblings beside it.
        if (key != NavigationKey::left && key != NavigationKey::right)
            return std::nullopt;
        const bool right = key == NavigationKey::right;
        // A child exactly level with the root in x counts as right, the same rule as onRight
        // below.
        return topmostChild(id, nodes, centres,
                            [&](QPointF c) { return right ? c.x() >= rootCentre->x() : c.x() < rootCentre->x(); });
    }
    const bool onRight = here.x() >= rootCentre->x();
    const auto parent = [&]() -> std::optional<QString> {
        // The parent is a target only when it has a centre itself.
        if (selected->parentId() && centres.contains(*selected->parentId()))
            return selected->parentId();
        return std::nullopt;
    };
    switch (key) {
    case NavigationKey::left:
        return onRight ? parent() : topmostChild(id, nodes, centres, [](QPointF) { return true; });
    case NavigationKey::right:
        return onRight ? topmostChild(id, nodes, centres, [](QPointF) { return true; }) : parent();
    case NavigationKey::up:
    case NavigationKey::down:
        break;
    case NavigationKey::home:
        return rootNodeId;
    }
    // The neighbour on the same side of the map: the root's children hang in two columns.
    const bool down = key == NavigationKey::down;
    std::optional<QString> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const MindMapNode& node : nodes) {
        if (node.id() == id || node.parentId() != selected->parentId() || node.nodeType() == NodeType::floating)
            continue;
        const QPointF* c = centres.find(node.id());
        if (!c || (c->x() >= rootCentre->x()) != onRight)
            continue;
        // Positive in the direction of the key. With the selection at y 100 and siblings at 40,
        // 160 and 220, down gives -60, 60 and 120 and picks 160; up gives 60, -60 and -120 and
        // picks 40.
        const double distance = down ? c->y() - here.y() : here.y() - c->y();
        if (distance <= 0 || distance >= bestDistance)
            continue;
        best = node.id();
        bestDistance = distance;
    }
    return best;
}

}  // namespace idealoom
