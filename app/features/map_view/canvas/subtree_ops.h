#pragma once

#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/commands/tree_commands.h"
#include "document/layout/node_centres.h"

namespace idealoom {

// A node and its descendants, in the order they were found, the node first.
class SubtreeIds {
public:
    SubtreeIds() = default;

    bool contains(const QString& id) const { return members_.contains(id); }
    const QStringList& ids() const { return order_; }
    qsizetype size() const { return order_.size(); }
    bool isEmpty() const { return order_.isEmpty(); }
    QStringList::const_iterator begin() const { return order_.cbegin(); }
    QStringList::const_iterator end() const { return order_.cend(); }

    // False when the id was there already.
    bool add(const QString& id);
    void reserve(qsizetype size);

private:
    QStringList order_;
    QSet<QString> members_;
};

// The node and every node whose chain of parents leads to it, collapsed or not. The order is that
// of whole passes over the list repeated until one adds nothing, each pass adding in list order.
SubtreeIds collectSubtree(const QString& nodeId, const ModelList<MindMapNode>& nodes);

// The list without the cut node's subtree, order kept; the very list given when nothing is cut or
// the cut node is not in it.
ModelList<MindMapNode> withoutCutSubtree(const ModelList<MindMapNode>& nodes, const std::optional<QString>& cutNodeId);

// The root is panned, not dragged: dropping it would store shifted positions for its whole
// subtree while the root itself snaps back to its place.
bool dragStartsNodeDrag(const QString& nodeId, const QString& rootNodeId);
bool canCutNode(const QString& nodeId, const QString& rootNodeId);

inline constexpr double dropTargetRadius = 80.0;
inline constexpr QPointF rootCentreFallback{3000.0, 3000.0};

// What a running node drag holds, from its start.
struct NodeDrag {
    QString nodeId{};
    SubtreeIds subtree{};
    std::vector<std::pair<QString, QPointF>> startPositions{};  // subtree order, laid-out members only
    QPointF offset{};  // scene units
    ModelList<MindMapNode> sheetNodes{};
    NodeCentres layoutPositions{};
    // The laid-out sheet nodes outside the subtree, in list order: every pointer move scans them.
    std::vector<std::pair<QString, QPointF>> dropCandidates{};
};

// The centres are the layout's own, never the displaced ones.
NodeDrag startDrag(const MindMapNode& node, const ModelList<MindMapNode>& nodes, const NodeCentres& centres);
// A pointer movement in screen pixels becomes scene units at the current scale.
QPointF dragOffsetAfter(QPointF offset, QPointF screenDelta, double viewScale);

// The nearest other node outside the dragged subtree whose centre lies strictly closer than 80 to
// the dragged point; ties go to the node earlier in the list. None for the root or no drag.
std::optional<QString> findDropTarget(const std::optional<NodeDrag>& drag, const QString& rootNodeId);
std::optional<QString> findDropTarget(const NodeDrag& drag, const QString& rootNodeId);

// The moves that pin the dragged subtree where it was dropped, as positions relative to the
// root's centre; members not among the nodes or without a start centre get none.
std::vector<MovedNodeEntry> dropEntries(const NodeDrag& drag, const ModelList<MindMapNode>& nodes,
                                        const NodeCentres& centres, const QString& rootNodeId);

// The subtree members that are among the nodes, as nodes: the moved node first, the rest after.
ModelList<MindMapNode> movedNodesForReparent(const SubtreeIds& subtree, const ModelList<MindMapNode>& nodes);

enum class DropKind { none, move, reparent };

// A drop onto nothing or onto the node's current parent is a move (none without entries); onto
// any other node a reparent, unless the node or the target is gone or the target now lies inside
// the moved subtree: those drops do nothing.
DropKind dropKind(const MindMapNode& node, const std::optional<QString>& dropTargetId, bool hasEntries,
                  const ModelList<MindMapNode>& nodes);

// Everything endDrag needs to build its command; a drag of the root plans nothing.
struct DropPlan {
    DropKind kind = DropKind::none;
    std::vector<MovedNodeEntry> entries{};  // for a move
    QString newParentId{};  // for a reparent
    ModelList<MindMapNode> movedNodes{};  // for a reparent
};
DropPlan planDrop(const NodeDrag& drag, const std::optional<QString>& dropTargetId, const MindMapNode& node,
                  const ModelList<MindMapNode>& nodes, const NodeCentres& centres, const QString& rootNodeId);

// A cut is pending and among the nodes, the target is not its parent and lies outside its subtree.
bool canPasteInto(const std::optional<QString>& cutNodeId, const MindMapNode& target,
                  const ModelList<MindMapNode>& nodes);

}  // namespace idealoom
