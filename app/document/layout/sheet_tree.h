#pragma once

#include <QPointF>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_id_index.h"

namespace idealoom {
// In a namespace of its own: the AI prompt code has an idealoom::SheetTree too, and two classes of
// one name share their inline members at link time.
namespace layout {

// The two nodes have the same id, parent id and type, so one may stand in the other's place in a
// tree. Reloaded nodes share their id strings with the nodes they replace, which is told at once.
inline bool sameTreePlace(const MindMapNode::Fields& a, const MindMapNode::Fields& b) {
    const auto same = [](const QString& x, const QString& y) {
        return (x.constData() == y.constData() && x.size() == y.size()) || x == y;
    };
    return a.nodeType == b.nodeType && same(a.id, b.id) && a.parentId.has_value() == b.parentId.has_value() &&
           (!a.parentId || same(*a.parentId, *b.parentId));
}

// The parent structure of one sheet's node list, by list index, built once per layout in linear
// time without recursion. It reads every node once and keeps what the layout needs in compact
// arrays, since on large sheets the cost is in touching the nodes. Damaged parent ids cannot loop
// or hang it: a node on a cycle of parent ids is logged and hangs from the root instead, and the
// root is nobody's child.
class SheetTree {
public:
    static constexpr int none = -1;

    SheetTree(ModelList<MindMapNode> nodes, const QString& rootNodeId);

    int size() const { return static_cast<int>(nodes_.size()); }
    const ModelList<MindMapNode>& nodes() const { return nodes_; }
    const MindMapNode& node(int index) const { return nodes_[static_cast<std::size_t>(index)]; }
    // The first node with rootNodeId, else the first node; none for an empty list.
    int root() const { return root_; }
    int indexOf(QStringView id) const { return index_->find(id); }
    // Views into the ids of nodes(): valid while a copy of that list lives.
    std::shared_ptr<const NodeIdIndex> index() const { return index_; }

    // Per list index, views of the ids and their NodeIdIndex::hashOf, read once at construction.
    std::span<const QStringView> ids() const { return ids_; }
    std::span<const std::size_t> idHashes() const { return idHashes_; }
    // The node is the root or carries the root's id.
    bool hasRootId(int index) const;

    // Children in list order: non-floating nodes whose parent is in the list (cycle breakers
    // under the root).
    std::span<const int> children(int index) const;
    // The node whose child this one is, or none (the root, floating nodes, nodes whose parent is
    // not in the list).
    int parent(int index) const { return parents_[static_cast<std::size_t>(index)]; }
    // The node that the parent id names, whatever either node is (floating nodes and the root
    // included); none without a parent id or when it names no node of the list.
    int listParent(int index) const { return listParents_[static_cast<std::size_t>(index)]; }
    // Floating nodes other than the root, in list order.
    std::span<const int> floatingNodes() const { return floating_; }
    // Some ancestor, walking up the parent ids within the list, is floating. The walk stops at a
    // parent outside the list and at the root.
    bool hasFloatingAncestor(int index) const { return has(index, floatingAncestorFlag); }
    bool isFloating(int index) const { return has(index, floatingFlag); }
    bool isCollapsed(int index) const { return has(index, collapsedFlag); }
    bool isLeftSide(int index) const { return has(index, leftFlag); }
    bool hasPosition(int index) const { return has(index, positionFlag); }
    // The stored position (both coordinates), or (0, 0) without one.
    QPointF position(int index) const { return positions_[static_cast<std::size_t>(index)]; }
    // With most nodes placed by hand a layout reads few boxes, so it measures them as it reads
    // them; otherwise measuring the sheet in one go is faster.
    bool mostlyPositioned() const { return 2 * positionedCount_ > size(); }

    // The same tree numbered in depth-first pre-order, for walks that should read memory in
    // order: the root's tree first, then every other top (a node that is nobody's child) in list
    // order, children in list order. A subtree is the range of ranks [rank, subtreeEnd(rank)).
    std::span<const int> preorder() const { return preorder_; }  // list index by rank
    int rankOf(int index) const { return rank_[static_cast<std::size_t>(index)]; }
    std::span<const int> childRanks(int rank) const {
        const auto r = static_cast<std::size_t>(rank);
        const int* list = rankChildList_.data();
        return std::span<const int>(list + rankChildStart_[r], list + rankChildStart_[r + 1]);
    }
    int parentRank(int rank) const { return rankParents_[static_cast<std::size_t>(rank)]; }
    int subtreeEnd(int rank) const { return subtreeEnds_[static_cast<std::size_t>(rank)]; }
    bool isFloatingAt(int rank) const { return hasAt(rank, floatingFlag); }
    bool isCollapsedAt(int rank) const { return hasAt(rank, collapsedFlag); }
    bool isLeftSideAt(int rank) const { return hasAt(rank, leftFlag); }
    bool hasPositionAt(int rank) const { return hasAt(rank, positionFlag); }
    bool hasFloatingAncestorAt(int rank) const { return hasAt(rank, floatingAncestorFlag); }
    QPointF positionAt(int rank) const { return position(preorder_[static_cast<std::size_t>(rank)]); }
    // Some node on the way up the parent ids (floating nodes included, the root the last one
    // looked at) is collapsed: the node is hidden with it.
    bool hasCollapsedAncestor(int index) const;

    // Takes a list in which the nodes at `changed` (list indices) were replaced by nodes of the
    // same id, parent id and type, as a reload that read a few rows again gives: their flags and
    // stored positions are read again and the rest is kept. False, changing nothing, when one of
    // them differs in those, so the structure would change.
    bool replaceNodes(ModelList<MindMapNode> nodes, std::span<const int> changed);

private:
    enum Flag : std::uint8_t {
        floatingFlag = 1,
        collapsedFlag = 2,
        leftFlag = 4,
        positionFlag = 8,
        floatingAncestorFlag = 16,
    };

    bool has(int index, Flag flag) const { return (flags_[static_cast<std::size_t>(index)] & flag) != 0; }
    bool hasAt(int rank, Flag flag) const { return (rankFlags_[static_cast<std::size_t>(rank)] & flag) != 0; }
    void prefetchAhead(int i) const;
    void breakCycles(std::vector<int>& parents) const;
    void linkChildren();
    void findFloatingAncestors(const std::vector<int>& listParents);
    void numberInPreorder();

    ModelList<MindMapNode> nodes_;
    int root_ = none;
    int positionedCount_ = 0;
    std::shared_ptr<NodeIdIndex> index_;
    std::vector<QStringView> ids_;
    std::vector<std::size_t> idHashes_;
    std::vector<std::uint8_t> flags_;
    std::vector<QPointF> positions_;
    std::vector<int> parents_;
    // Each node's parent by its parent id as the list has it (none: no parent or not in the list),
    // floating nodes and the root included.
    std::vector<int> listParents_;
    std::vector<int> floating_;
    std::vector<int> childStart_;
    std::vector<int> childList_;
    std::vector<int> preorder_;
    std::vector<int> rank_;
    std::vector<int> rankParents_;
    std::vector<int> subtreeEnds_;
    std::vector<int> rankChildStart_;
    std::vector<int> rankChildList_;
    std::vector<std::uint8_t> rankFlags_;
};

}  // namespace layout
}  // namespace idealoom
