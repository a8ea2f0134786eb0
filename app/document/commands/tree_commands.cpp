/*
 * Adds, deletes, moves, reparents, realigns and expands nodes of a sheet, with an undo for each.
 * Apart from adding and deleting, a command builds changed copies of the nodes it captured and
 * passes them to writeRows, which stores whole rows; undo sends the captured values the same way.
 * Where places must be computed, the old positions are cleared in a copy of the sheet,
 * placeUnpositionedNodes fills them in, and the result is matched back by id. Expanding leaves its
 * placement to a ReflowGroupCommand, run after the rows are written and undone before them.
 */
#include "document/commands/tree_commands.h"

#include <QSet>
#include <QStringList>

#include "core/logging/logger.h"
#include "document/commands/database_completion.h"
#include "document/commands/node_row_write.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/sheet_layout.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/tree_layout.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

// The node-row write of the tree commands: every column from the node, modified now, the stored
// embedding kept.
NodesCompanion companion(const MindMapNode& node) { return nodeRowRecord(node, EmbeddingWrite::keep); }

void writeRows(AppDatabase& database, const std::vector<MindMapNode>& nodes) {
    std::vector<NodesCompanion> records;
    records.reserve(nodes.size());
    for (const MindMapNode& node : nodes)
        records.push_back(companion(node));
    // One transaction: all rows or none.
    finishNow(database.nodes().upsertAll(records));
}

void writeRows(AppDatabase& database, const ModelList<MindMapNode>& nodes) { writeRows(database, nodes.items()); }

// Two empty values leave the node unplaced, which is how an undo gives back a node that had no
// position.
MindMapNode withPosition(const MindMapNode& node, std::optional<double> x, std::optional<double> y) {
    MindMapNode::Fields fields = node.fields();
    fields.positionX = x;
    fields.positionY = y;
    return MindMapNode(std::move(fields));
}

MindMapNode withParent(const MindMapNode& node, std::optional<QString> parentId) {
    MindMapNode::Fields fields = node.fields();
    fields.parentId = std::move(parentId);
    return MindMapNode(std::move(fields));
}

QSet<QString> idsOf(const ModelList<MindMapNode>& nodes) {
    QSet<QString> ids;
    for (const MindMapNode& node : nodes)
        ids.insert(node.id());
    return ids;
}

// Should an id occur twice, the later node replaces the earlier one.
QHash<QString, MindMapNode> byId(const ModelList<MindMapNode>& nodes) {
    QHash<QString, MindMapNode> found;
    for (const MindMapNode& node : nodes)
        found.insert(node.id(), node);
    return found;
}

// For the log only: rounded to whole units, so a move from 12.1 to 12.4 reads 12 on both sides
// although it counts as moved.
QString coordinate(const std::optional<double>& value) {
    return value ? QString::number(*value, 'f', 0) : QStringLiteral("null");
}

QString shortId(const QString& id) { return id.left(8); }

}  // namespace

namespace {

// A fresh row: what a new node has, nothing more; its own times. Made with the command, so that
// the commands of a long AI reply, built on a worker, have their rows made there too.
NodesCompanion freshNodeRow(const MindMapNode& node) {
    NodesCompanion record;
    record.id = node.id();
    record.mapId = node.mapId();
    record.sheetId = node.sheetId();
    record.parentId = node.parentId();
    record.nodeText = node.text();
    // From here on, what the node itself may hold in its note, link, icons, tags and the like is
    // not copied: those columns start empty, the four list columns as the text [] and not as null.
    // Only position, side, type, times and style still come from the node.
    record.noteHtml = std::optional<QString>();
    record.detailHtml = std::optional<QString>();
    record.imageRef = std::optional<QString>();
    record.link = std::optional<QString>();
    record.positionX = node.positionX();
    record.positionY = node.positionY();
    record.collapsed = false;
    record.positionSide = enumName(node.positionSide());
    record.nodeType = enumName(node.nodeType());
    record.createdAt = node.createdAt();
    record.modifiedAt = node.modifiedAt();
    record.styleJson = std::optional<QString>(node.style().toJsonText());
    record.edgeStyleJson = std::optional<QString>();
    record.iconsJson = std::optional<QString>(QStringLiteral("[]"));
    record.tagsJson = std::optional<QString>(QStringLiteral("[]"));
    record.attributesJson = std::optional<QString>(QStringLiteral("[]"));
    record.cloudJson = std::optional<QString>();
    record.taskJson = std::optional<QString>();
    record.summaryOfJson = std::optional<QString>(QStringLiteral("[]"));
    record.localisedStyleRef = std::optional<QString>();
    record.embedding = std::optional<QByteArray>();
    return record;
}

}  // namespace

// The record is made from the member node_, not from the parameter, which has been moved from by
// then; this relies on node_ being declared before record_.
AddChildNodeCommand::AddChildNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node)
    : database_(std::move(database)), node_(std::move(node)), record_(freshNodeRow(node_)) {}

// The record was fixed at construction, so a redo writes the same id, times and position again.
void AddChildNodeCommand::execute() {
    finishNow(database_->nodes().upsert(record_));
}

void AddChildNodeCommand::undo() {
    finishNow(database_->nodes().remove(node_.id()));
}

DeleteNodeCommand::DeleteNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node)
    : database_(std::move(database)), node_(std::move(node)) {}

void DeleteNodeCommand::execute() {
    // Read at every execute: a redo removes what is stored then, and keeps that for its undo.
    SubtreeRows rows = SubtreeRows::read(*database_, node_.id());
    rows.remove(*database_);
    // Kept only once the removal has succeeded: if it throws, the command still holds its earlier
    // copy.
    removed_ = std::move(rows);
}

void DeleteNodeCommand::undo() { removed_.restore(*database_); }

MoveNodeSubtreeCommand::MoveNodeSubtreeCommand(std::shared_ptr<AppDatabase> database,
                                               std::vector<MovedNodeEntry> entries)
    : database_(std::move(database)), entries_(std::move(entries)) {}

// The other columns are written too, with the values the nodes had when the entries were made.
void MoveNodeSubtreeCommand::execute() {
    std::vector<MindMapNode> rows;
    for (const MovedNodeEntry& entry : entries_)
        rows.push_back(withPosition(entry.node, entry.newX, entry.newY));
    writeRows(*database_, rows);
}

// The old coordinates are optional, unlike the new ones: an entry without them goes back to having
// no stored position.
void MoveNodeSubtreeCommand::undo() {
    std::vector<MindMapNode> rows;
    for (const MovedNodeEntry& entry : entries_)
        rows.push_back(withPosition(entry.node, entry.oldX, entry.oldY));
    writeRows(*database_, rows);
}

// The old parent and positions are read from the member movedNodes_, since the parameter is
// already moved from; both members must stay declared after it.
ReparentNodeCommand::ReparentNodeCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics,
                                         QString newParentId, QString rootNodeId, ModelList<MindMapNode> sheetNodes,
                                         ModelList<MindMapNode> movedNodes)
    : database_(std::move(database)),
      metrics_(std::move(metrics)),
      newParentId_(std::move(newParentId)),
      rootNodeId_(std::move(rootNodeId)),
      sheetNodes_(std::move(sheetNodes)),
      movedNodes_(std::move(movedNodes)),
      oldParentId_(movedNodes_.empty() ? std::nullopt : movedNodes_.front().parentId()),
      oldPositions_(storedPositions(movedNodes_)) {}

void ReparentNodeCommand::execute() {
    if (movedNodes_.empty())
        return;
    // The first moved node is the top of the subtree and the only one whose parent changes; the
    // others keep their parents and so follow it.
    const QString firstId = movedNodes_.front().id();
    const QSet<QString> moved = idsOf(movedNodes_);
    std::vector<MindMapNode> copy;
    for (const MindMapNode& node : sheetNodes_) {
        if (!moved.contains(node.id())) {
            copy.push_back(node);
            continue;
        }
        // Clearing the stored place of each moved node marks it for placement, while the rest of
        // the sheet goes in with the positions it has. The new parent must be set in this copy as
        // well, or the subtree would be placed beside its old siblings.
        MindMapNode cleared = node.copyWith({.clearPosition = true});
        copy.push_back(node.id() == firstId ? withParent(cleared, newParentId_) : cleared);
    }
    const auto placed = byId(placeUnpositionedNodes(ModelList<MindMapNode>(std::move(copy)), rootNodeId_, metrics_));
    std::vector<MindMapNode> rows;
    // The rows start from the moved nodes and take only the coordinates from the placed sheet. A
    // node that the placement did not return is stored without a position, so that it does not
    // keep a place that belonged to the old parent.
    for (const MindMapNode& node : movedNodes_) {
        const auto found = placed.constFind(node.id());
        const MindMapNode positioned = found != placed.constEnd()
                                           ? withPosition(node, found->positionX(), found->positionY())
                                           : withPosition(node, std::nullopt, std::nullopt);
        rows.push_back(node.id() == firstId ? withParent(positioned, newParentId_) : positioned);
    }
    writeRows(*database_, rows);
}

void ReparentNodeCommand::undo() {
    if (movedNodes_.empty())
        return;
    std::vector<MindMapNode> rows;
    for (std::size_t i = 0; i < movedNodes_.size(); ++i) {
        const MindMapNode& node = movedNodes_[i];
        // Relies on storedPositions giving one entry per moved node in the same order, so that
        // index i means the same node in both lists.
        const NodePosition& old = oldPositions_[i].second;
        const MindMapNode positioned = withPosition(node, old.x, old.y);
        // Index 0 is the node that execute gave the new parent; an empty old parent is put back as
        // empty.
        rows.push_back(i == 0 ? withParent(positioned, oldParentId_) : positioned);
    }
    writeRows(*database_, rows);
}

RealignLayoutCommand::RealignLayoutCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics,
                                           ModelList<MindMapNode> sheetNodes, QString rootNodeId)
    : database_(std::move(database)),
      metrics_(std::move(metrics)),
      sheetNodes_(std::move(sheetNodes)),
      rootNodeId_(std::move(rootNodeId)) {}

void RealignLayoutCommand::execute() {
    // Balancing comes before clearing and placing, because the places are computed from the
    // balanced list.
    const auto balanced = TreeLayout::balanceRootChildren(sheetNodes_, rootNodeId_);
    std::vector<MindMapNode> cleared;
    cleared.reserve(balanced.size());
    for (const MindMapNode& node : balanced)
        cleared.push_back(node.id() == rootNodeId_ ? node : node.copyWith({.clearPosition = true}));
    const ModelList<MindMapNode> clearedList(std::move(cleared));
    const auto placed = byId(placeUnpositionedNodes(clearedList, rootNodeId_, metrics_));
    std::vector<MindMapNode> rows;
    rows.reserve(clearedList.size());
    for (const MindMapNode& node : clearedList)
        rows.push_back(placed.value(node.id(), node));
    writeRows(*database_, rows);
}

// The captured sheet is written whole, root included, since execute wrote a row for every node
// too.
void RealignLayoutCommand::undo() { writeRows(*database_, sheetNodes_); }

// Passing false keeps floating subtrees among the descendants. The list is collected once, from
// members declared before it, and serves as both the set to re-place and the rows that undo
// writes.
RealignChildrenCommand::RealignChildrenCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics,
                                               QString nodeId, ModelList<MindMapNode> sheetNodes, QString rootNodeId)
    : database_(std::move(database)),
      metrics_(std::move(metrics)),
      nodeId_(std::move(nodeId)),
      sheetNodes_(std::move(sheetNodes)),
      rootNodeId_(std::move(rootNodeId)),
      descendants_(collectSubtrees(sheetNodes_, {nodeId_}, false)) {}

void RealignChildrenCommand::execute() {
    if (descendants_.empty()) {
        log(QStringLiteral("[realign] children of %1: nothing to realign").arg(nodeId_));
        platform::spawnDetached(flush());
        return;
    }
    const auto placed = byId(placeUnpositionedNodes(withoutPositions(sheetNodes_, idsOf(descendants_)), rootNodeId_,
                                                    metrics_));
    std::vector<MindMapNode> result;
    int moved = 0;
    QStringList sample;
    for (const MindMapNode& node : descendants_) {
        // Here the fallback is the node as captured, so one that the placement did not return
        // keeps its old place and is not counted as moved.
        const MindMapNode next = placed.value(node.id(), node);
        // Compares optionals: going from no position to any position counts as a move, even to
        // 0,0.
        if (next.positionX() != node.positionX() || next.positionY() != node.positionY())
            ++moved;
        // The sample takes the first four descendants, whether they moved or not.
        if (sample.size() < 4)
            sample.append(QStringLiteral("%1 %2,%3 -> %4,%5")
                              .arg(shortId(node.id()), coordinate(node.positionX()), coordinate(node.positionY()),
                                   coordinate(next.positionX()), coordinate(next.positionY())));
        result.push_back(next);
    }
    log(QStringLiteral("[realign] children of %1: %2 affected, %3 moved, root=%4, sheetNodes=%5 :: %6")
            .arg(nodeId_)
            .arg(descendants_.size())
            .arg(moved)
            .arg(rootNodeId_)
            .arg(sheetNodes_.size())
            .arg(sample.join(QStringLiteral(" | "))));
    // Started before the write and not waited for, so the log line is on its way even if the write
    // throws.
    platform::spawnDetached(flush());
    // Every descendant is written, not only the moved ones.
    writeRows(*database_, result);
}

void RealignChildrenCommand::undo() {
    if (descendants_.empty())
        return;
    writeRows(*database_, descendants_);
}

namespace {

MindMapNode expandedCopy(const MindMapNode& node) {
    MindMapNode::Fields fields = node.fields();
    fields.collapsed = false;
    return MindMapNode(std::move(fields));
}

}  // namespace

ExpandNodesCommand::ExpandNodesCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics,
                                       ModelList<MindMapNode> sheetNodes, QString rootNodeId,
                                       ModelList<MindMapNode> collapsed)
    : database_(std::move(database)), collapsed_(std::move(collapsed)) {
    std::optional<QString> groupParent;
    // The nodes come from the top down, so the first match is the highest one below the root. With
    // the root, A and B folded, where A is a child of the root and B of A, the root is skipped and
    // A's parent, the root, becomes the group's parent.
    for (const MindMapNode& node : collapsed_) {
        if (node.id() != rootNodeId && node.parentId()) {
            groupParent = node.parentId();
            break;
        }
    }
    // The root's children keep their places while it is folded: only a branch below it needs room.
    if (!groupParent)
        return;
    // All the nodes are unfolded before the group is placed, so that it gets room for everything
    // that will show, not just for the highest branch.
    std::vector<MindMapNode> unfolded;
    unfolded.reserve(collapsed_.size());
    for (const MindMapNode& node : collapsed_) unfolded.push_back(expandedCopy(node));
    auto reflow = ReflowGroupCommand::afterChanges(
        database_, SheetLayout(std::move(sheetNodes), std::move(rootNodeId), std::move(metrics)),
        ModelList<MindMapNode>(std::move(unfolded)), *groupParent);
    // With nothing to place, reflow_ stays null, and execute and undo then write only the node
    // rows.
    if (reflow->groupSize() != 0)
        reflow_ = std::move(reflow);
}

// The rows must go first: they carry the captured positions as well, and written after the reflow
// they would overwrite the places it found.
void ExpandNodesCommand::execute() {
    std::vector<MindMapNode> rows;
    rows.reserve(collapsed_.size());
    for (const MindMapNode& node : collapsed_) rows.push_back(expandedCopy(node));
    writeRows(*database_, rows);
    if (!reflow_)
        return;
    try {
        reflow_->execute();
    } catch (...) {
        // All or nothing, as a batch of the two would be.
        writeRows(*database_, collapsed_);
        throw;
    }
}

// Runs in the opposite order to execute: the group's positions go back first, then the folded rows
// with the positions they were captured with.
void ExpandNodesCommand::undo() {
    if (reflow_)
        reflow_->undo();
    writeRows(*database_, collapsed_);
}

}  // namespace idealoom
