#include "features/map_view/canvas/subtree_ops.h"

#include <QHash>
#include <QLineF>
#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <tuple>

namespace idealoom {

bool SubtreeIds::add(const QString& id) {
    if (members_.contains(id))
        return false;
    members_.insert(id);
    order_ << id;
    return true;
}

SubtreeIds collectSubtree(const QString& nodeId, const ModelList<MindMapNode>& nodes) {
    // Replaying the repeated passes directly is quadratic on a chain listed child before parent.
    // A node joins in the first pass after its parent joined: the same pass when it comes later in
    // the list, else the next one. Visiting in (pass, list index) order gives the passes' order.
    QHash<QString, std::vector<int>> childrenOf;
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (const auto& parent = nodes[i].parentId())
            childrenOf[*parent].push_back(i);
    }

    using Visit = std::tuple<long long, int>;  // pass, list index
    std::priority_queue<Visit, std::vector<Visit>, std::greater<>> pending;
    SubtreeIds subtree;
    subtree.add(nodeId);
    const auto pushChildren = [&](const QString& id, long long pass, int index) {
        const auto children = childrenOf.constFind(id);
        if (children == childrenOf.constEnd())
            return;
        for (const int child : *children)
            pending.emplace(child > index ? pass : pass + 1, child);
    };
    pushChildren(nodeId, 1, -1);
    while (!pending.empty()) {
        const auto [pass, index] = pending.top();
        pending.pop();
        const QString& id = nodes[index].id();
        if (subtree.add(id))
            pushChildren(id, pass, index);
    }
    return subtree;
}

ModelList<MindMapNode> withoutCutSubtree(const ModelList<MindMapNode>& nodes, const std::optional<QString>& cutNodeId) {
    if (!cutNodeId)
        return nodes;
    const bool present = std::any_of(nodes.begin(), nodes.end(),
                                     [&](const MindMapNode& node) { return node.id() == *cutNodeId; });
    if (!present)
        return nodes;
    const SubtreeIds cut = collectSubtree(*cutNodeId, nodes);
    std::vector<MindMapNode> kept;
    kept.reserve(nodes.size());
    for (const MindMapNode& node : nodes) {
        if (!cut.contains(node.id()))
            kept.push_back(node);
    }
    return ModelList<MindMapNode>(std::move(kept));
}

bool dragStartsNodeDrag(const QString& nodeId, const QString& rootNodeId) {
    return nodeId != rootNodeId;
}

bool canCutNode(const QString& nodeId, const QString& rootNodeId) {
    return nodeId != rootNodeId;
}

NodeDrag startDrag(const MindMapNode& node, const ModelList<MindMapNode>& nodes, const NodeCentres& centres) {
    NodeDrag drag{.nodeId = node.id(), .subtree = collectSubtree(node.id(), nodes), .sheetNodes = nodes,
                  .layoutPositions = centres};
    for (const QString& id : drag.subtree) {
        if (const QPointF* centre = centres.find(id))
            drag.startPositions.emplace_back(id, *centre);
    }
    return drag;
}

QPointF dragOffsetAfter(QPointF offset, QPointF screenDelta, double viewScale) {
    if (!std::isfinite(viewScale) || viewScale <= 0.0 || !std::isfinite(screenDelta.x()) ||
        !std::isfinite(screenDelta.y()))
        return offset;
    return offset + screenDelta / viewScale;
}

std::optional<QString> findDropTarget(const std::optional<NodeDrag>& drag, const QString& rootNodeId) {
    if (!drag || drag->nodeId == rootNodeId)
        return std::nullopt;
    const QPointF dragged = drag->layoutPositions.value(drag->nodeId) + drag->offset;
    std::optional<QString> nearest;
    double nearestDistance = dropTargetRadius;
    for (const MindMapNode& candidate : drag->sheetNodes) {
        if (drag->subtree.contains(candidate.id()))
            continue;
        const QPointF* centre = drag->layoutPositions.find(candidate.id());
        if (!centre)
            continue;
        const double distance = QLineF(dragged, *centre).length();
        if (distance < nearestDistance) {
            nearest = candidate.id();
            nearestDistance = distance;
        }
    }
    return nearest;
}

namespace {

QHash<QString, const MindMapNode*> nodesById(const ModelList<MindMapNode>& nodes) {
    QHash<QString, const MindMapNode*> byId;
    byId.reserve(qsizetype(nodes.size()));
    for (const MindMapNode& node : nodes)
        if (!byId.contains(node.id()))
            byId.insert(node.id(), &node);
    return byId;
}

}  // namespace

std::vector<MovedNodeEntry> dropEntries(const NodeDrag& drag, const ModelList<MindMapNode>& nodes,
                                        const NodeCentres& centres, const QString& rootNodeId) {
    const QPointF* rootCentre = centres.find(rootNodeId);
    const QPointF root = rootCentre ? *rootCentre : rootCentreFallback;
    const QHash<QString, const MindMapNode*> byId = nodesById(nodes);
    std::vector<MovedNodeEntry> entries;
    entries.reserve(drag.startPositions.size());
    for (const auto& [id, start] : drag.startPositions) {
        const MindMapNode* node = byId.value(id);
        if (!node)
            continue;
        const QPointF placed = start + drag.offset - root;
        entries.push_back(
            MovedNodeEntry{*node, placed.x(), placed.y(), node->positionX(), node->positionY()});
    }
    return entries;
}

ModelList<MindMapNode> movedNodesForReparent(const SubtreeIds& subtree, const ModelList<MindMapNode>& nodes) {
    const QHash<QString, const MindMapNode*> byId = nodesById(nodes);
    std::vector<MindMapNode> moved;
    moved.reserve(std::size_t(subtree.size()));
    for (const QString& id : subtree) {
        if (const MindMapNode* node = byId.value(id))
            moved.push_back(*node);
    }
    return ModelList<MindMapNode>(std::move(moved));
}

DropKind dropKind(const MindMapNode& node, const std::optional<QString>& dropTargetId, bool hasEntries,
                  const ModelList<MindMapNode>& nodes) {
    if (!dropTargetId || node.parentId() == *dropTargetId)
        return hasEntries ? DropKind::move : DropKind::none;
    // The map may have reloaded during the drag: a target that is gone, or that an undo put under
    // the dragged node, would leave an orphan or a cycle.
    const auto target = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const MindMapNode& candidate) { return candidate.id() == *dropTargetId; });
    if (target == nodes.end() || collectSubtree(node.id(), nodes).contains(*dropTargetId))
        return DropKind::none;
    return DropKind::reparent;
}

DropPlan planDrop(const NodeDrag& drag, const std::optional<QString>& dropTargetId, const MindMapNode& node,
                  const ModelList<MindMapNode>& nodes, const NodeCentres& centres, const QString& rootNodeId) {
    DropPlan plan;
    plan.entries = dropEntries(drag, nodes, centres, rootNodeId);
    plan.kind = dropKind(node, dropTargetId, !plan.entries.empty(), nodes);
    if (plan.kind != DropKind::reparent) {
        if (plan.kind == DropKind::none)
            plan.entries.clear();
        return plan;
    }
    plan.entries.clear();
    plan.newParentId = *dropTargetId;
    plan.movedNodes = movedNodesForReparent(drag.subtree, nodes);
    return plan;
}

bool canPasteInto(const std::optional<QString>& cutNodeId, const MindMapNode& target,
                  const ModelList<MindMapNode>& nodes) {
    if (!cutNodeId)
        return false;
    const auto cut = std::find_if(nodes.begin(), nodes.end(),
                                  [&](const MindMapNode& node) { return node.id() == *cutNodeId; });
    if (cut == nodes.end() || cut->parentId() == target.id())
        return false;
    return !collectSubtree(*cutNodeId, nodes).contains(target.id());
}

}  // namespace idealoom
