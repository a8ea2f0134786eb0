#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/layout_result.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

namespace layout {
class SheetTree;
class TreePlacer;
}  // namespace layout

// The tree layout of one view's sheet, kept between layouts: it gives what TreeLayout::compute
// gives, and when only painted sizes changed since the last call (the same node list, root id,
// font and AI badges) it re-places only the sibling groups that those boxes move, without
// indexing or measuring the sheet again. A list in which a few nodes were replaced by nodes of
// the same id, parent and type (a reload after an edit: a rename, a fold, a new position) is
// taken the same way: only what those nodes move is placed again. Interface thread only.
class TreeLayoutSession {
public:
    TreeLayoutSession();
    ~TreeLayoutSession();
    TreeLayoutSession(const TreeLayoutSession&) = delete;
    TreeLayoutSession& operator=(const TreeLayoutSession&) = delete;

    LayoutResult compute(const ModelList<MindMapNode>& nodes, const QString& rootNodeId,
                         const NodeMetrics& metrics);

    // Whether the last compute kept the earlier placement and re-placed only what moved.
    bool lastWasIncremental() const { return lastIncremental_; }
    // How many nodes the last compute positioned anew.
    int lastPlacedCount() const;

private:
    // Hands the placer the boxes whose painted size differs between the two metrics; false when
    // that cannot be told apart by id (ids that name several nodes).
    bool applyPaintedChanges(const NodeMetrics& metrics);
    // The list indices at which `nodes` holds other node objects than the kept list, when the
    // lists are as long; none otherwise.
    std::optional<std::vector<int>> replacedNodes(const ModelList<MindMapNode>& nodes) const;

    std::unique_ptr<layout::SheetTree> tree_;
    std::unique_ptr<layout::TreePlacer> placer_;
    QString rootNodeId_;
    std::optional<NodeMetrics> metrics_;
    bool lastIncremental_ = false;
};

}  // namespace idealoom
