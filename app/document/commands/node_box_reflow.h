#pragma once

#include <memory>
#include <optional>

#include "core/models/mind_map_node.h"
#include "document/commands/editor_command.h"
#include "document/commands/node_row_write.h"
#include "document/commands/sheet_layout.h"

namespace idealoom {

class AppDatabase;
class ReflowGroupCommand;

// A command that writes one node's whole row: the edited node on execute, the node as it was
// built on undo. A failed write is thrown and leaves the row as it was. The node's place is the
// one stored when the command first runs: built from a map shown before a re-placement came
// back, the command would otherwise put the node back where it was.
class NodeRowCommand : public EditorCommand {
public:
    void execute() override;
    void undo() override;

    const MindMapNode& node() const { return node_; }
    AppDatabase* writesTo() const override { return database_.get(); }

    // Makes the row that the first execute writes, where the command is built (a worker, for the
    // commands of a long AI reply); the execute then only stamps its time. Not thread-safe
    // against the command running: call it before the command is handed on.
    void prepareRow();

protected:
    NodeRowCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, EmbeddingWrite embedding);

    // The node with the command's new value, computed from the node as it was built.
    virtual MindMapNode edited() const = 0;

    void persist(const MindMapNode& node);
    // The edited node's row: the prepared one while it still describes it.
    void persistEdited(const MindMapNode& edited);
    // Takes the node's place as stored now, once, before the first write.
    void takeStoredPlace();

    std::shared_ptr<AppDatabase> database_;
    MindMapNode node_;
    EmbeddingWrite embedding_;
    bool placeTaken_ = false;

private:
    struct PreparedRow {
        NodesCompanion record;
        std::optional<double> x;
        std::optional<double> y;
    };
    std::optional<PreparedRow> prepared_;
};

// The base of the content commands that can change the size of the node's box: after the row is
// written, the node's sibling group is re-placed when the box changed. Each direction is all or
// nothing: when the reflow fails, the row is written back, and the other way round. The sheet is
// needed only by the first execute: it measures and places, and what it found is what redo
// stores again, so the command does not hold on to the sheet in the history.
class NodeBoxReflow : public NodeRowCommand {
public:
    void execute() override;
    void undo() override;

    // The reflow kept from the last execute, for tests and callers that show what moved.
    const std::shared_ptr<ReflowGroupCommand>& heldReflow() const { return reflow_; }

protected:
    NodeBoxReflow(std::shared_ptr<AppDatabase> database, MindMapNode node, std::optional<SheetLayout> layout,
                  EmbeddingWrite embedding);

    void reflowAfter(const MindMapNode& editedNode);
    void undoReflow();

private:
    std::optional<SheetLayout> layout_;
    bool measured_ = false;
    std::shared_ptr<ReflowGroupCommand> reflow_;
    // The reflow of the first execute while the command is undone, for the redo.
    std::shared_ptr<ReflowGroupCommand> undone_;
};

// Runs a compensation after a failed step; its own failure is logged, the first one goes on.
void compensate(const char* what, const std::function<void()>& step) noexcept;

}  // namespace idealoom
