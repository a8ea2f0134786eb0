#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/commands/editor_command.h"
#include "document/commands/position_changes.h"
#include "document/layout/node_metrics.h"
#include "document/layout/sheet_placement.h"

namespace idealoom {

class AppDatabase;
struct SheetLayout;
class GroupPlacementJob;

// Re-places the descendants of some parents (floating subtrees left out) around the nodes that
// keep their positions; writes only the two position columns. The first execute places the group
// and keeps only the places that changed (before and after), letting go of the sheet; undo and
// redo store those. The positions are queued (NodeStore::queuePositions), not waited for: a
// whole sheet of them is written while the window goes on. A large group is placed on a worker
// thread and its positions queued when it is done (NodeStore::queuePositionsToCome), so the
// frame that shows the edit comes first; an undo before then drops the placement, and the redo
// places the same group again.
class ReflowGroupCommand final : public EditorCommand {
public:
    // Parent ids are walked in the order given.
    ReflowGroupCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics,
                       ModelList<MindMapNode> sheetNodes, QStringList parentIds, QString rootNodeId,
                       std::shared_ptr<const SheetLinks> links = nullptr);
    // The same over a sheet that other reflows of one batch share, so that it is indexed and
    // measured once for all of them.
    ReflowGroupCommand(std::shared_ptr<AppDatabase> database, std::shared_ptr<const SheetPlacement> sheet,
                       const QStringList& parentIds);

    // The reflow of a node whose box changed: its siblings (or, for the root, its children).
    static std::shared_ptr<ReflowGroupCommand> afterEdit(std::shared_ptr<AppDatabase> database,
                                                         const MindMapNode& editedNode, const SheetLayout& layout);
    // The reflow of `parent`'s group over the sheet with `changed` in place of the nodes of the
    // same ids, the list's order kept. As after an edit, on a large sheet the sheet is made and
    // the group found on the worker.
    static std::shared_ptr<ReflowGroupCommand> afterChanges(std::shared_ptr<AppDatabase> database,
                                                            const SheetLayout& layout,
                                                            ModelList<MindMapNode> changed, QString parent);

    // Places a group that the first execute would place on its own thread, now, where the
    // command is built (a worker, for an AI reply's batch): that execute then only stores it.
    // Call it before the command is handed on.
    void placeAhead();

    ~ReflowGroupCommand() override;
    ReflowGroupCommand(const ReflowGroupCommand&) = delete;
    ReflowGroupCommand& operator=(const ReflowGroupCommand&) = delete;

    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Reflow group"); }
    AppDatabase* writesTo() const override { return database_.get(); }

    // The nodes to re-place, until the first execute has placed them; empty for the reflow after
    // an edit on a large sheet, whose group is found on the worker.
    const ModelList<MindMapNode>& group() const { return group_; }
    // The group's size; after an edit on a large sheet, the sheet's size when the parent has a
    // child to place (the group is found on the worker), else 0.
    std::size_t groupSize() const { return groupSize_; }
    // What the first execute found, once its positions were queued (empty while it is placing).
    const PositionChanges& changes() const;
    // Whether the last execute's placement is still running on the worker.
    bool placing() const;

    // Groups at least this large are placed on the worker.
    static constexpr std::size_t placedAsideFrom = 2000;

private:
    struct Deferred;
    using SheetMaker = std::shared_ptr<const SheetPlacement>();
    // The reflow of `parent`'s group over the sheet `makeSheet` makes: made and placed on the
    // worker on a large sheet, here otherwise.
    static std::shared_ptr<ReflowGroupCommand> over(std::shared_ptr<AppDatabase> database,
                                                    const SheetLayout& layout, QString parent,
                                                    std::function<SheetMaker> makeSheet);
    ReflowGroupCommand(std::shared_ptr<AppDatabase> database, std::shared_ptr<const Deferred> deferred,
                       std::size_t groupSize);

    // The places that changed, also as they are first stored.
    NodePositions place();
    void placeAside();
    // Takes over what a finished placement found.
    void adopt() const;

    std::shared_ptr<AppDatabase> database_;
    mutable std::shared_ptr<const SheetPlacement> sheet_;
    mutable std::vector<int> groupIndices_;
    mutable ModelList<MindMapNode> group_;
    std::size_t groupSize_ = 0;
    mutable bool placed_ = false;
    // What placeAhead found, for the first execute to store.
    std::optional<NodePositions> aheadPlaced_;
    mutable PositionChanges changes_;
    mutable std::shared_ptr<GroupPlacementJob> job_;
    // The edit on a large sheet: the sheet is copied, ordered, indexed and walked on the worker
    // too.
    mutable std::shared_ptr<const Deferred> deferred_;
};

// Descendants of the parents in walk order; `skipFloating` leaves floating subtrees out and
// visits every node once.
ModelList<MindMapNode> collectSubtrees(const ModelList<MindMapNode>& nodes, const QStringList& parentIds,
                                       bool skipFloating);

// A copy of the list in which the nodes whose ids are listed have no stored position.
ModelList<MindMapNode> withoutPositions(const ModelList<MindMapNode>& nodes, const QSet<QString>& ids);

NodePositions storedPositions(const ModelList<MindMapNode>& nodes);

}  // namespace idealoom
