#pragma once

#include <QHash>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_metrics.h"
#include "document/layout/sheet_links.h"
#include "document/layout/sheet_tree.h"

namespace idealoom {

// One sheet's node list, indexed and measured once, for many placements of parts of it: the
// reflow commands of one AI batch each re-place one group of the same list, and would otherwise
// index and measure the whole sheet once per group. Built lazily; interface thread only.
class SheetPlacement {
public:
    // `links`, when given, describe `nodes` (SheetLinks::describe); links that do not are ignored.
    SheetPlacement(ModelList<MindMapNode> nodes, QString rootNodeId, NodeMetrics metrics,
                   std::shared_ptr<const SheetLinks> links = nullptr);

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
    // The same, measuring with `measuring` (the metrics of the thread it runs on, forOtherThread
    // of metrics()). Once built, the placement may be used by one other thread at a time.
    std::vector<std::optional<QPointF>> placedWithoutPositions(std::span<const int> cleared,
                                                               const NodeMetrics& measuring) const;

private:
    const layout::SheetTree& tree() const;
    const std::vector<QSizeF>& sizes(const NodeMetrics& measuring) const;
    bool hasDuplicateIds() const;
    // subtreesOf over the tree's links, without hashing parent ids; none where ids name several
    // nodes or a parent id names none.
    std::optional<std::vector<int>> subtreesByIndex(const QStringList& parentIds) const;

    // The group below one parent that keeps its stored place, found and placed without indexing
    // the sheet: every node of the group is cleared, so its places follow from the parent's
    // place and the group's boxes alone.
    struct LocalGroup {
        int parent = -1;
        std::vector<int> group;                              // in the walk's order
        std::unordered_map<int, std::vector<int>> children;  // by list index, in list order
    };
    // None unless the parent is a unique, unfolded, stored node on an unfolded path of unique
    // nodes up to the root, and the nodes below it carry ids of their own.
    std::optional<LocalGroup> localGroupOf(const QString& parentId) const;
    // The same found through the links: the way up and down by index, no id compared or hashed
    // but the root's.
    std::optional<LocalGroup> localGroupByLinks(const QString& parentId) const;
    static void walkGroup(LocalGroup& local);
    std::vector<std::optional<QPointF>> placedLocally(const LocalGroup& local,
                                                      const NodeMetrics& measuring) const;

    ModelList<MindMapNode> nodes_;
    QString rootNodeId_;
    NodeMetrics metrics_;
    std::shared_ptr<const SheetLinks> links_;
    mutable std::unique_ptr<layout::SheetTree> tree_;
    mutable std::optional<std::vector<QSizeF>> sizes_;
    mutable std::optional<QHash<QString, std::vector<int>>> childrenByParentId_;
    mutable std::optional<LocalGroup> local_;
};

}  // namespace idealoom
