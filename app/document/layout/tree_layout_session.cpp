/*
 * Keeps the indexed sheet, the placer and the metrics between calls, and compute chooses between
 * following changes and placing afresh. Replaced nodes are refreshed in the kept placer and
 * differing painted sizes handed to it. If that cannot be done, a new placer is built, over the
 * kept tree where it still holds the list. Both ways end in the same place() and result().
 */
#include "document/layout/tree_layout_session.h"

#include <QHash>
#include <QSizeF>
#include <algorithm>

#include "document/layout/sheet_tree.h"
#include "document/layout/tree_placer.h"

namespace idealoom {

using layout::SheetTree;
using layout::TreePlacer;

TreeLayoutSession::TreeLayoutSession() = default;
// Defined here, where both held types are complete; the placer, declared after the tree it reads,
// is destroyed first.
TreeLayoutSession::~TreeLayoutSession() = default;

int TreeLayoutSession::lastPlacedCount() const {
    return placer_ ? placer_->lastPlacedCount() : 0;
}

std::optional<std::vector<int>> TreeLayoutSession::replacedNodes(const ModelList<MindMapNode>& nodes) const {
    const ModelList<MindMapNode>& kept = tree_->nodes();
    if (kept.size() != nodes.size())
        return std::nullopt;
    std::vector<int> changed;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].isSameObject(kept[i]))
            changed.push_back(static_cast<int>(i));
    }
    return changed;
}

bool TreeLayoutSession::applyPaintedChanges(const NodeMetrics& metrics) {
    const QHash<QString, QSizeF>& before = metrics_->measuredSizes();
    const QHash<QString, QSizeF>& after = metrics.measuredSizes();
    if (before.isSharedWith(after))
        return true;
    // Sizes are keyed by id: where several nodes share one, indexOf could lead to only one of
    // them, so compute places afresh.
    if (tree_->index()->size() != static_cast<std::size_t>(tree_->size()))
        return false;
    const auto change = [&](const QString& id) {
        const int i = tree_->indexOf(id);
        if (i != SheetTree::none)
            placer_->changeBox(i, metrics.measureAt(*tree_, i));
    };
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before.constFind(it.key());
        // Compared exactly by side, as changeBox does, because QSizeF's own == is fuzzy.
        if (old == before.cend() || old->width() != it->width() || old->height() != it->height())
            change(it.key());
    }
    // Ids whose painted size is gone are measured again by the new metrics.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            change(it.key());
    }
    return true;
}

LayoutResult TreeLayoutSession::compute(const ModelList<MindMapNode>& nodes, const QString& rootNodeId,
                                        const NodeMetrics& metrics) {
    lastIncremental_ = false;
    const bool sameContext = tree_ && placer_ && metrics_ && rootNodeId_ == rootNodeId &&
                             metrics_->baseFont() == metrics.baseFont() &&
                             metrics_->aiBadgedNodeIds() == metrics.aiBadgedNodeIds();
    if (tree_ && rootNodeId_ == rootNodeId && !tree_->nodes().isSameList(nodes)) {
        // Past this many, placing afresh costs about as much as following the changes; the tree
        // is kept all the same: a re-placed sheet changes every node, and indexing 100,000 anew
        // took 60 ms of the turn that shows them.
        const std::size_t limit = std::max<std::size_t>(1, nodes.size() / 16);
        // replaceNodes is tried before the context and the limit are tested, so the kept tree
        // takes the new nodes even when the placement is dropped. With 160 nodes the limit is 10;
        // below 32 it is 1.
        if (const auto changed = replacedNodes(nodes);
            changed && tree_->replaceNodes(nodes, *changed) && sameContext && changed->size() <= limit) {
            for (int i : *changed) placer_->refreshNode(i);
            lastIncremental_ = applyPaintedChanges(metrics);
        }
    } else if (sameContext) {
        lastIncremental_ = applyPaintedChanges(metrics);
    }
    if (!lastIncremental_) {
        // Goes before the tree, which it and its measure point into; its value arrays can then
        // serve the next placer on this thread.
        placer_.reset();
        if (!tree_ || !tree_->nodes().isSameList(nodes) || rootNodeId_ != rootNodeId)
            tree_ = std::make_unique<SheetTree>(nodes, rootNodeId);
        rootNodeId_ = rootNodeId;
        if (tree_->size() == 0) {
            metrics_ = metrics;
            return LayoutResult{{}, QSizeF(800, 600)};
        }
        placer_ = std::make_unique<TreePlacer>(*tree_, std::span<const char>());
        if (!tree_->mostlyPositioned())
            placer_->setBoxes(metrics.measureSheet(*tree_));
    }
    // Only now, since applyPaintedChanges compares against the old metrics.
    metrics_ = metrics;
    metrics.keepWarmFor(static_cast<std::size_t>(tree_->size()));
    // Boxes not read yet are measured with the newest metrics, so they agree with the changes.
    placer_->setMeasure(
        [tree = tree_.get(), measuring = metrics](int i) { return measuring.measureAt(*tree, i); });
    placer_->place();
    return placer_->result();
}

}  // namespace idealoom
