#pragma once

#include <QHash>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_metrics.h"
#include "document/layout/sheet_tree.h"

namespace idealoom {

// One sheet's node list, indexed and measured once, for many placements of parts of it: the
// reflow commands of one AI batch each re-place one group of the same list, and would otherwise
// index and measure the whole sheet once per group. Built lazily; interface thread only.
class SheetPlacement {
public:
    SheetPlacement(ModelList<MindMapNode> nodes, QString rootNodeId, NodeMetrics metrics);

    const ModelList<MindMapNode>& nodes() const { return nodes_; }
    const QString& rootNodeId() const { return rootNodeId_; }
    const NodeMetrics& metrics() const { return metrics_; }

    // The descendants of the parents (by parent id, walked in the order given, floating subtrees
    // left out, each id once) as list indices in walk order.
    std::vector<int> subtreesOf(const QStringList& parentIds) const;

    // What placeUnpositionedNodes gives for the nodes at `cleared` (list indices) once their stored
    // positions are removed: each one's automatic position relative to the root, or none when it
    // is not placed.
    std::vector<std::optional<QPointF>> placedWithoutPositions(std::span<const int> cleared) const;

private:
    const layout::SheetTree& tree() const;
    const std::vector<QSizeF>& sizes() const;
    bool hasDuplicateIds() const;
    // subtreesOf over the tree's links, without hashing parent ids; none where ids name several
    // nodes or a parent id names none.
    std::optional<std::vector<int>> subtreesByIndex(const QStringList& parentIds) const;

    ModelList<MindMapNode> nodes_;
    QString rootNodeId_;
    NodeMetrics metrics_;
    mutable std::unique_ptr<layout::SheetTree> tree_;
    mutable std::optional<std::vector<QSizeF>> sizes_;
    mutable std::optional<QHash<QString, std::vector<int>>> childrenByParentId_;
};

}  // namespace idealoom
