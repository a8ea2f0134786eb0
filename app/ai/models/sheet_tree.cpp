/*
 * Indexes one sheet's nodes in a single pass, storing positions in nodes_ under the parent's id;
 * childrenOf goes from a position to its id and looks that up.
 */
#include "ai/models/sheet_tree.h"

namespace idealoom {

SheetTree::SheetTree(const MindMap& map, const Sheet& sheet) : nodes_(map.nodesForSheet(sheet.id())) {
    childrenByParent_.reserve(qsizetype(nodes_.size()));
    for (qsizetype i = 0; i < qsizetype(nodes_.size()); ++i) {
        const MindMapNode& n = nodes_[std::size_t(i)];
        if (n.parentId())
            childrenByParent_[*n.parentId()].append(i);
        if (!root_ && n.id() == sheet.rootNodeId())
            root_ = i;
    }
}

const QList<qsizetype>& SheetTree::childrenOf(qsizetype index) const {
    // Leaves have no hash entry; a static empty list keeps the returned reference valid.
    static const QList<qsizetype> none;
    const auto found = childrenByParent_.constFind(node(index).id());
    return found == childrenByParent_.constEnd() ? none : *found;
}

}  // namespace idealoom
