/*
 * Works out which nodes form a branch and, from that, what cutting, pasting, dragging or dropping
 * it amounts to. walkSubtree follows parent ids over list positions, and the other functions read
 * its result as a set of ids or as a filter. A drag goes from startDrag, which records the branch
 * and the centres, through dragOffsetAfter and findDropTarget to planDrop, which checks the drop
 * against the node list it is given then. The map is not changed here: callers get lists, entries
 * and plans to carry out.
 */
#include "features/map_view/canvas/subtree_ops.h"

#include <QHash>
#include <QLineF>
#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <utility>

#include "document/layout/node_id_index.h"

namespace idealoom {

// Keeps the ordered list and the set in step, each id once, so iteration follows the order of
// joining while contains stays a hash lookup.
bool SubtreeIds::add(const QString& id) {
    if (members_.contains(id))
        return false;
    members_.insert(id);
    order_ << id;
    return true;
}

void SubtreeIds::reserve(qsizetype size) {
    order_.reserve(size);
    members_.reserve(size);
}

namespace {

// A subtree as list positions, found without hashing an id twice: every node's id and parent id
// become the list position of the first node with that id (the start id, when no node has it, the
// position after the list).
struct SubtreeWalk {
    std::vector<int> canonical;  // by list position
    std::vector<char> member;  // by canonical position
    std::vector<int> order;  // list positions in the order they joined, the start excluded
    bool startListed = false;
};

// Nodes sharing an id are treated as one: ids a, b, a get the canonical positions 0, 1, 0, so
// children of either a hang from position 0.
SubtreeWalk walkSubtree(const QString& nodeId, const ModelList<MindMapNode>& nodes) {
    const int count = int(nodes.size());
    SubtreeWalk walk;
    walk.canonical.resize(nodes.size());
    std::vector<QStringView> parentIds;
    parentIds.reserve(nodes.size());
    NodeIdIndex index(nodes.size() + 1);
    for (int i = 0; i < count; ++i) {
        walk.canonical[i] = index.insert(nodes[i].id(), i);
        const auto& parentId = nodes[i].parentId();
        parentIds.emplace_back(parentId ? QStringView(*parentId) : QStringView());
    }
    // Must come after the loop, so that a listed node keeps its own position, and before findMany,
    // so that nodes naming an unlisted start as their parent resolve to the position after the
    // list.
    const int start = index.insert(nodeId, count);
    walk.startListed = start < count;

    std::vector<int> parents(nodes.size());
    index.findMany(parentIds, parents);
    // A missing parent id was looked up as an empty view; whatever that matched is discarded,
    // since such a node is nobody's child.
    for (int i = 0; i < count; ++i) {
        if (!nodes[i].parentId())
            parents[i] = NodeIdIndex::none;
    }

    // Children by canonical parent, in list order.
    std::vector<int> firstChild(nodes.size() + 2, 0);
    // Parents can be the position after the list, hence the two spare slots. For parents none, 0,
    // 0, 2 the counts are 0, 2, 0, 1, 0, 0 and the sums 0, 2, 2, 3, 3, 3: the children of 0 fill
    // slots 0 and 1, the child of 2 slot 2.
    for (const int parent : parents) {
        if (parent != NodeIdIndex::none)
            ++firstChild[parent + 1];
    }
    for (std::size_t at = 1; at < firstChild.size(); ++at)
        firstChild[at] += firstChild[at - 1];
    std::vector<int> children(std::size_t(firstChild.back()));
    std::vector<int> filled(firstChild.begin(), firstChild.end() - 1);
    for (int i = 0; i < count; ++i) {
        if (parents[i] != NodeIdIndex::none)
            children[std::size_t(filled[parents[i]]++)] = i;
    }

    // A node joins in the first pass after its parent joined: the same pass when it comes later in
    // the list, else the next one. Visiting in (pass, list position) order gives the passes' order
    // without replaying them, which is quadratic on a chain listed child before parent.
    using Visit = std::pair<long long, int>;
    std::priority_queue<Visit, std::vector<Visit>, std::greater<>> pending;
    const auto pushChildren = [&](int parent, long long pass, int position) {
        for (int at = firstChild[parent]; at < firstChild[parent + 1]; ++at) {
            const int child = children[std::size_t(at)];
            // For a chain a, b, c listed as c, b, a and started at a, b joins in pass 1 and c,
            // which lies before b, in pass 2; listed as a, b, c, both join in pass 1.
            pending.emplace(child > position ? pass : pass + 1, child);
        }
    };
    walk.member.assign(nodes.size() + 1, 0);
    walk.member[start] = 1;
    // Position -1 lies before the whole list, so the start's direct children all belong to pass 1,
    // wherever they are listed.
    pushChildren(start, 1, -1);
    while (!pending.empty()) {
        const auto [pass, position] = pending.top();
        pending.pop();
        const int id = walk.canonical[position];
        // Ends the walk on parent ids that run in a circle, and skips a further node whose id has
        // already joined.
        if (walk.member[id])
            continue;
        walk.member[id] = 1;
        walk.order.push_back(position);
        pushChildren(id, pass, position);
    }
    return walk;
}

}  // namespace

// The start id comes first and is there even when no node has it, so the result is never empty.
SubtreeIds collectSubtree(const QString& nodeId, const ModelList<MindMapNode>& nodes) {
    const SubtreeWalk walk = walkSubtree(nodeId, nodes);
    SubtreeIds subtree;
    subtree.reserve(qsizetype(walk.order.size()) + 1);
    subtree.add(nodeId);
    for (const int position : walk.order)
        subtree.add(nodes[position].id());
    return subtree;
}

ModelList<MindMapNode> withoutCutSubtree(const ModelList<MindMapNode>& nodes, const std::optional<QString>& cutNodeId) {
    if (!cutNodeId)
        return nodes;
    const SubtreeWalk walk = walkSubtree(*cutNodeId, nodes);
    // A cut node that is gone from the list hides nothing, even if some nodes still name it as
    // their parent.
    if (!walk.startListed)
        return nodes;
    std::vector<MindMapNode> kept;
    kept.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Asked through the canonical position, so a second node with a removed id goes as well.
        if (!walk.member[walk.canonical[i]])
            kept.push_back(nodes[i]);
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
        // A node without a centre gets no start position and so no entry at the drop, but it stays
        // in the subtree and still follows a change of parent.
        if (const QPointF* centre = centres.find(id))
            drag.startPositions.emplace_back(id, *centre);
    }
    drag.dropCandidates.reserve(nodes.size());
    for (const MindMapNode& candidate : nodes) {
        // Nodes of the dragged branch are no targets: hanging the branch under one of them would
        // close a circle.
        if (drag.subtree.contains(candidate.id()))
            continue;
        if (const QPointF* centre = centres.find(candidate.id()))
            drag.dropCandidates.emplace_back(candidate.id(), *centre);
    }
    return drag;
}

// Turns a pointer movement in screen pixels into scene units: at scale 0.5, 10 pixels add 20
// units. A scale or delta that cannot be used leaves the offset unchanged.
QPointF dragOffsetAfter(QPointF offset, QPointF screenDelta, double viewScale) {
    if (!std::isfinite(viewScale) || viewScale <= 0.0 || !std::isfinite(screenDelta.x()) ||
        !std::isfinite(screenDelta.y()))
        return offset;
    return offset + screenDelta / viewScale;
}

std::optional<QString> findDropTarget(const std::optional<NodeDrag>& drag, const QString& rootNodeId) {
    if (!drag)
        return std::nullopt;
    return findDropTarget(*drag, rootNodeId);
}

std::optional<QString> findDropTarget(const NodeDrag& drag, const QString& rootNodeId) {
    if (drag.nodeId == rootNodeId)
        return std::nullopt;
    const QPointF dragged = drag.layoutPositions.value(drag.nodeId) + drag.offset;
    const QString* nearest = nullptr;
    double nearestSquared = dropTargetRadius * dropTargetRadius;
    for (const auto& [id, centre] : drag.dropCandidates) {
        const QPointF d = centre - dragged;
        const double squared = d.x() * d.x() + d.y() * d.y();
        // Strictly less, so a centre exactly on the radius does not count and the earlier of two
        // equally near candidates wins.
        if (squared < nearestSquared) {
            nearest = &id;
            nearestSquared = squared;
        }
    }
    if (!nearest)
        return std::nullopt;
    return *nearest;
}

namespace {

// The values point into `nodes`, so the result must not outlive that list. The first node with an
// id wins, as in walkSubtree.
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
        // The node disappeared from the list during the drag.
        if (!node)
            continue;
        // Positions are relative to the root's centre: a start of (300, 100) with an offset of
        // (50, -20) and the root at (100, 100) gives (250, -20).
        const QPointF placed = start + drag.offset - root;
        entries.push_back(
            MovedNodeEntry{*node, placed.x(), placed.y(), node->positionX(), node->positionY()});
    }
    return entries;
}

// Ids come from the recorded subtree, node values from the given list; ids no longer listed are
// left out and the order of the subtree is kept.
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
    // A drop on the parent the node already has is a plain move, not a change of parent.
    if (!dropTargetId || node.parentId() == *dropTargetId)
        return hasEntries ? DropKind::move : DropKind::none;
    // The map may have reloaded during the drag: a node or target that is gone, or a target that an
    // undo put under the dragged node, would leave an orphan or a cycle.
    const auto listed = [&](const QString& id) {
        return std::any_of(nodes.begin(), nodes.end(), [&](const MindMapNode& candidate) { return candidate.id() == id; });
    };
    // The subtree is collected anew from the given list; as it contains its own start, a node
    // dropped on itself is refused too.
    if (!listed(node.id()) || !listed(*dropTargetId) || collectSubtree(node.id(), nodes).contains(*dropTargetId))
        return DropKind::none;
    return DropKind::reparent;
}

DropPlan planDrop(const NodeDrag& drag, const std::optional<QString>& dropTargetId, const MindMapNode& node,
                  const ModelList<MindMapNode>& nodes, const NodeCentres& centres, const QString& rootNodeId) {
    DropPlan plan;
    if (!dragStartsNodeDrag(drag.nodeId, rootNodeId))
        return plan;
    // Built before the kind is known, because dropKind needs to hear whether there is anything to
    // move.
    plan.entries = dropEntries(drag, nodes, centres, rootNodeId);
    plan.kind = dropKind(node, dropTargetId, !plan.entries.empty(), nodes);
    if (plan.kind != DropKind::reparent) {
        if (plan.kind == DropKind::none)
            plan.entries.clear();
        return plan;
    }
    // A change of parent carries nodes rather than positions. The target can be dereferenced,
    // since dropKind answers reparent only when there is one.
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
    // Pasting under the present parent would change nothing, and a cut node that is no longer
    // listed cannot be pasted.
    if (cut == nodes.end() || cut->parentId() == target.id())
        return false;
    // The subtree includes the cut node, so this refuses both the node itself and its descendants.
    return !collectSubtree(*cutNodeId, nodes).contains(target.id());
}

}  // namespace idealoom
