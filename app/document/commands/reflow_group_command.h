#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "core/storage/app_database.h"
#include "document/commands/editor_command.h"
#include "document/layout/node_metrics.h"
#include "document/layout/sheet_placement.h"

namespace idealoom {

struct SheetLayout;

// Re-places the descendants of some parents (floating subtrees left out) around the nodes that
// keep their positions; writes only the two position columns.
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

    void execute() override;
    void undo() override;
    QString description() const override { return QStringLiteral("Reflow group"); }

    const ModelList<MindMapNode>& group() const { return group_; }

private:
    std::shared_ptr<AppDatabase> database_;
    std::shared_ptr<const SheetPlacement> sheet_;
    std::vector<int> groupIndices_;
    ModelList<MindMapNode> group_;
    NodePositions oldPositions_;
};

// Descendants of the parents in walk order; `skipFloating` leaves floating subtrees out and
// visits every node once.
ModelList<MindMapNode> collectSubtrees(const ModelList<MindMapNode>& nodes, const QStringList& parentIds,
                                       bool skipFloating);

// A copy of the list in which the nodes whose ids are listed have no stored position.
ModelList<MindMapNode> withoutPositions(const ModelList<MindMapNode>& nodes, const QSet<QString>& ids);

NodePositions storedPositions(const ModelList<MindMapNode>& nodes);

}  // namespace idealoom
