/*
 * Writes one node's edited row and, when the edit changes the size of the node's box, re-places
 * the group around it as part of the same undoable step. The first execute takes the stored place
 * into the node, writes the row, measures the box before and after, and runs a reflow if the two
 * differ. Undo moves that reflow into a second slot, from which the next execute runs it again
 * without measuring. A row carries the node's position too, so the order of row and position
 * writes matters in both directions.
 */
#include "document/commands/node_box_reflow.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "document/commands/database_completion.h"
#include "document/commands/reflow_group_command.h"

namespace idealoom {

// Callers run this inside a catch block and rethrow afterwards. Since nothing escapes from here,
// their bare throw still passes on the first failure. `what` completes the logged sentence, so it
// has to be a verb phrase.
void compensate(const char* what, const std::function<void()>& step) noexcept {
    try {
        step();
    } catch (...) {
        logError(QStringLiteral("[edits] could not %1 after a failed write").arg(QString::fromUtf8(what)),
                 std::current_exception());
    }
}

namespace {

// A sheet taken from the window before a re-placement came back: the places queued since are
// where its nodes are now, and the group is placed around those.
void rebaseOnQueuedPlaces(AppDatabase& database, SheetLayout& layout) {
    NodeStore& store = database.nodes();
    if (store.queuedPositionCount() == 0)
        return;
    std::vector<MindMapNode> nodes;
    for (std::size_t i = 0; i < layout.nodes.size(); ++i) {
        const MindMapNode& node = layout.nodes[i];
        const std::optional<NodePosition> queued = store.queuedPositionOf(node.id());
        if (!queued || (queued->x == node.positionX() && queued->y == node.positionY()))
            continue;
        // The copy is made at the first node that differs, so a sheet whose places all match is
        // left as it is. The copy keeps the order, so index i means the same node in both lists.
        if (nodes.empty())
            nodes.assign(layout.nodes.begin(), layout.nodes.end());
        MindMapNode::Fields fields = node.fields();
        fields.positionX = queued->x;
        fields.positionY = queued->y;
        nodes[i] = MindMapNode(std::move(fields));
    }
    if (!nodes.empty())
        layout.nodes = ModelList<MindMapNode>(std::move(nodes));
}

}  // namespace

NodeRowCommand::NodeRowCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, EmbeddingWrite embedding)
    : database_(std::move(database)), node_(std::move(node)), embedding_(embedding) {}

void NodeRowCommand::persist(const MindMapNode& node) { persistNodeRow(*database_, node, embedding_); }

void NodeRowCommand::prepareRow() {
    const MindMapNode next = edited();
    prepared_ = PreparedRow{nodeRowRecord(next, embedding_), next.positionX(), next.positionY()};
}

void NodeRowCommand::persistEdited(const MindMapNode& edited) {
    // Emptied on first use, so a redo builds its row anew. Example: a row prepared at x 100 is
    // dropped when the stored place has since become x 140.
    std::optional<PreparedRow> prepared = std::exchange(prepared_, std::nullopt);
    // The stored place taken since can differ from the one the row was made with.
    if (!prepared || prepared->x != edited.positionX() || prepared->y != edited.positionY()) {
        persist(edited);
        return;
    }
    prepared->record.modifiedAt = LocalDateTime::now();
    finishNow(database_->nodes().upsert(prepared->record));
}

void NodeRowCommand::takeStoredPlace() {
    // Later runs keep the first answer. The place goes into node_ itself, so undo writes it back
    // as well.
    if (std::exchange(placeTaken_, true))
        return;
    const std::optional<NodePosition> stored = database_->nodes().positionOf(node_.id());
    if (!stored || (stored->x == node_.positionX() && stored->y == node_.positionY()))
        return;
    MindMapNode::Fields fields = node_.fields();
    fields.positionX = stored->x;
    fields.positionY = stored->y;
    node_ = MindMapNode(std::move(fields));
}

void NodeRowCommand::execute() {
    takeStoredPlace();
    persistEdited(edited());
}

void NodeRowCommand::undo() { persist(node_); }

NodeBoxReflow::NodeBoxReflow(std::shared_ptr<AppDatabase> database, MindMapNode node,
                             std::optional<SheetLayout> layout, EmbeddingWrite embedding)
    : NodeRowCommand(std::move(database), std::move(node), embedding), layout_(std::move(layout)) {}

void NodeBoxReflow::execute() {
    // Must come before edited(), which copies its position from node_.
    takeStoredPlace();
    const MindMapNode next = edited();
    persistEdited(next);
    try {
        reflowAfter(next);
    } catch (...) {
        compensate("write the node row back", [this] { persist(node_); });
        throw;
    }
}

void NodeBoxReflow::undo() {
    // Positions first and the row last, so the row restores the node's own old position.
    const auto reflow = reflow_;
    // This moves reflow_ into undone_; the copy taken above still tells the catch block whether
    // there are places to put back.
    undoReflow();
    try {
        persist(node_);
    } catch (...) {
        if (reflow) {
            compensate("re-place the sibling group", [&] {
                // Back to the executed state: reflow_ is set and undone_ is empty, so a later undo
                // finds the same reflow.
                reflow->execute();
                reflow_ = reflow;
                undone_.reset();
            });
        }
        throw;
    }
}

void NodeBoxReflow::reflowAfter(const MindMapNode& editedNode) {
    reflow_.reset();
    // Also true when the first run found no change of size; undone_ is then empty and a redo
    // writes only the row.
    if (measured_) {
        // A redo: the same group, the same places.
        if (undone_) {
            undone_->execute();
            reflow_ = std::move(undone_);
        }
        return;
    }
    if (!layout_)
        return;
    // The size painted before the edit says nothing about the edited content: both boxes are
    // measured from content, and the group is placed around the new box.
    SheetLayout layout = *layout_;
    rebaseOnQueuedPlaces(*database_, layout);
    if (layout.metrics.measuredSizes().contains(node_.id())) {
        auto sizes = layout.metrics.measuredSizes();
        sizes.remove(node_.id());
        layout.metrics = layout.metrics.withMeasuredSizes(std::move(sizes));
    }
    const bool isRoot = node_.id() == layout.rootNodeId;
    const QSizeF before = layout.metrics.measure(node_, isRoot);
    const QSizeF after = layout.metrics.measure(editedNode, isRoot);
    std::shared_ptr<ReflowGroupCommand> reflow;
    // QSizeF compares approximately, so rounding noise does not count. A box going from 120x40 to
    // 120x58 is reflowed; one that stays 120x40 is not.
    if (before != after) {
        reflow = ReflowGroupCommand::afterEdit(database_, editedNode, layout);
        if (reflow->groupSize() == 0)
            reflow.reset();
    }
    if (reflow)
        reflow->execute();
    // Set only after the reflow succeeded: if it throws, the sheet is still held and the next
    // execute measures again.
    measured_ = true;
    layout_.reset();
    reflow_ = std::move(reflow);
}

void NodeBoxReflow::undoReflow() {
    if (!reflow_)
        return;
    // Undone before it is moved, so a throw leaves it in reflow_ for another undo.
    reflow_->undo();
    undone_ = std::move(reflow_);
}

}  // namespace idealoom
