#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "core/storage/node_store.h"
#include "document/commands/editor_command.h"
#include "document/commands/subtree_rows.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

class AppDatabase;

// The commands that change the tree or the positions of a sheet. Each recomputes its placement
// from what it captured when it was built, so a redo places exactly as the first execute did; each
// direction is written as one statement or one transaction, so a failure changes nothing.

// A new node, complete and placed by the caller; undo removes its row.
class AddChildNodeCommand final : public EditorCommand {
public:
    AddChildNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node);
    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Add child node"); }
    AppDatabase* writesTo() const override { return database_.get(); }

    const MindMapNode& node() const { return node_; }

private:
    std::shared_ptr<AppDatabase> database_;
    MindMapNode node_;
    NodesCompanion record_;
};

// Deletes the node with its whole subtree: every node row below it and their chat and AI
// contribution rows. What execute removed is kept, and undo puts every row back as it was.
class DeleteNodeCommand final : public EditorCommand {
public:
    DeleteNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node);
    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Delete node"); }
    AppDatabase* writesTo() const override { return database_.get(); }

    const MindMapNode& node() const { return node_; }
    // The number of node rows the last execute removed.
    int removedNodeCount() const { return removed_.nodeCount(); }

private:
    std::shared_ptr<AppDatabase> database_;
    MindMapNode node_;
    SubtreeRows removed_;
};

struct MovedNodeEntry {
    MindMapNode node;
    double newX;
    double newY;
    std::optional<double> oldX;
    std::optional<double> oldY;
};

class MoveNodeSubtreeCommand final : public EditorCommand {
public:
    MoveNodeSubtreeCommand(std::shared_ptr<AppDatabase> database, std::vector<MovedNodeEntry> entries);
    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Move node"); }
    AppDatabase* writesTo() const override { return database_.get(); }

private:
    std::shared_ptr<AppDatabase> database_;
    std::vector<MovedNodeEntry> entries_;
};

// Gives the first moved node a new parent and re-places the moved subtree there. The caller
// makes sure the new parent lies outside the moved subtree.
class ReparentNodeCommand final : public EditorCommand {
public:
    ReparentNodeCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics, QString newParentId,
                        QString rootNodeId, ModelList<MindMapNode> sheetNodes, ModelList<MindMapNode> movedNodes);
    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Reparent node"); }
    AppDatabase* writesTo() const override { return database_.get(); }

private:
    std::shared_ptr<AppDatabase> database_;
    NodeMetrics metrics_;
    QString newParentId_;
    QString rootNodeId_;
    ModelList<MindMapNode> sheetNodes_;
    ModelList<MindMapNode> movedNodes_;
    std::optional<QString> oldParentId_;
    NodePositions oldPositions_;
};

// Balances the root's children and re-places every node of the sheet but the root.
class RealignLayoutCommand final : public EditorCommand {
public:
    RealignLayoutCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics, ModelList<MindMapNode> sheetNodes,
                         QString rootNodeId);
    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Auto-align layout"); }
    AppDatabase* writesTo() const override { return database_.get(); }

private:
    std::shared_ptr<AppDatabase> database_;
    NodeMetrics metrics_;
    ModelList<MindMapNode> sheetNodes_;
    QString rootNodeId_;
};

// Re-places every descendant of one node, floating subtrees included.
class RealignChildrenCommand final : public EditorCommand {
public:
    RealignChildrenCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics, QString nodeId,
                           ModelList<MindMapNode> sheetNodes, QString rootNodeId);
    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Realign children"); }
    AppDatabase* writesTo() const override { return database_.get(); }

    const ModelList<MindMapNode>& descendants() const { return descendants_; }

private:
    std::shared_ptr<AppDatabase> database_;
    NodeMetrics metrics_;
    QString nodeId_;
    ModelList<MindMapNode> sheetNodes_;
    QString rootNodeId_;
    ModelList<MindMapNode> descendants_;
};

// Expands the collapsed nodes that hide one node, as one step: given from the top down, as
// loaded. As when a branch is expanded by hand, the sibling group of the highest one below the
// root is placed anew around what it shows again; undo folds them back and restores the group.
class ExpandNodesCommand final : public EditorCommand {
public:
    ExpandNodesCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics,
                       ModelList<MindMapNode> sheetNodes, QString rootNodeId,
                       ModelList<MindMapNode> collapsed);
    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Expand to show node"); }
    AppDatabase* writesTo() const override { return database_.get(); }

    const ModelList<MindMapNode>& collapsed() const { return collapsed_; }

private:
    std::shared_ptr<AppDatabase> database_;
    ModelList<MindMapNode> collapsed_;
    std::shared_ptr<EditorCommand> reflow_;
};

}  // namespace idealoom
