#pragma once

#include <QHash>
#include <QString>
#include <span>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"

namespace idealoom {

// The parent structure of one sheet's node list, by list index, built once per layout in linear
// time without recursion. Damaged parent ids cannot loop or hang it: a node on a cycle of parent
// ids is logged and hangs from the root instead, and the root is nobody's child.
class SheetTree {
public:
    SheetTree(const ModelList<MindMapNode>& nodes, const QString& rootNodeId);

    static constexpr int none = -1;

    int size() const { return static_cast<int>(nodes_.size()); }
    const MindMapNode& node(int index) const { return nodes_[static_cast<std::size_t>(index)]; }
    // The first node with rootNodeId, else the first node; none for an empty list.
    int root() const { return root_; }
    int indexOf(const QString& id) const { return indexById_.value(id, none); }

    // Children in list order: non-floating nodes whose parent is in the list (cycle breakers
    // under the root).
    std::span<const int> children(int index) const;
    // Some ancestor, walking up the parent ids within the list, is floating. The walk stops at a
    // parent outside the list and at the root.
    bool hasFloatingAncestor(int index) const { return floatingAncestor_[static_cast<std::size_t>(index)] != 0; }
    bool isFloating(int index) const { return node(index).nodeType() == NodeType::floating; }

private:
    void linkChildren(const std::vector<int>& parents);
    void findFloatingAncestors(const std::vector<int>& listParents);

    const ModelList<MindMapNode>& nodes_;
    int root_ = none;
    QHash<QString, int> indexById_;
    std::vector<int> childStart_;
    std::vector<int> childList_;
    std::vector<char> floatingAncestor_;
};

}  // namespace idealoom
