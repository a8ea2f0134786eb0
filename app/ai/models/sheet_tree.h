#pragma once

#include <QHash>
#include <QList>
#include <optional>

#include "core/models/mind_map.h"

namespace idealoom {

// One sheet's nodes indexed for walking down from its root: children in the map's node order,
// nothing sorted. Shared by the map context block and the map outline.
class SheetTree {
public:
    SheetTree(const MindMap& map, const Sheet& sheet);

    // The index of the sheet's root among the sheet's nodes; none when no node has its id.
    std::optional<qsizetype> root() const { return root_; }
    const MindMapNode& node(qsizetype index) const { return nodes_[std::size_t(index)]; }
    const QList<qsizetype>& childrenOf(qsizetype index) const;

private:
    ModelList<MindMapNode> nodes_;
    QHash<QString, QList<qsizetype>> childrenByParent_;
    std::optional<qsizetype> root_;
};

}  // namespace idealoom
