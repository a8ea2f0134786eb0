#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "ai/models/map_edit.h"
#include "core/models/mind_map.h"
#include "core/storage/ai_contribution_records.h"
#include "document/commands/editor_command.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

class AppDatabase;

// What one reply's edits become on one sheet: the commands in the order they are to run (the
// node commands in edit order, then the reflows), one AI contribution row for every addition,
// and the nodes that received AI content, in the order first met. The rows and touched ids leave
// out the nodes that the batch itself deletes.
struct MapEditApplyResult {
    std::vector<std::shared_ptr<EditorCommand>> commands;
    std::vector<AiContributionsCompanion> contributions;
    QStringList touchedIds;
    // The nodes that are gone once the batch has run: the deleted nodes and their subtrees.
    QSet<QString> deletedIds;
    // Edits that became no command: their node resolved to nothing (and had no fallback), was
    // deleted by an earlier edit of the batch, or was the sheet's root for a deleteNode.
    int unmatched = 0;
};

// Turns a model's map edits into editor commands. Changes nothing by itself: the caller pushes the
// commands as one batch and inserts the rows.
class MapEditApplier {
public:
    // References resolve by full id, short id, loosely wrapped ids, and the ids and tempIds of
    // nodes an earlier addChild of the same list created. An edit whose node does not resolve uses
    // `fallbackNodeId` where it may (addChild, appendDetail, appendNote, setLink), else it is
    // dropped; a deleteNode of the sheet's root is always dropped. The batch is built against the
    // map as its own edits change it: an edit of a node that an earlier deleteNode removed (with
    // its subtree) is dropped too, so that every command finds its row where it expects it. The
    // appends of one kind to one node become one command, which holds the node once.
    static MapEditApplyResult buildCommands(std::shared_ptr<AppDatabase> database, const MapEditList& edits,
                                            const MindMap& map, const NodeMetrics& metrics, const QString& modelName,
                                            const QString& sheetId,
                                            const std::optional<QString>& fallbackNodeId = std::nullopt);

    // buildCommands on a worker thread, with a font and a measure cache of its own, so that a
    // long reply does not hold the window; the commands come back to run on the calling thread.
    static QCoro::Task<MapEditApplyResult> buildCommandsOnWorker(
        std::shared_ptr<AppDatabase> database, MapEditList edits, MindMap map, const NodeMetrics& metrics,
        QString modelName, QString sheetId, std::optional<QString> fallbackNodeId = std::nullopt);

    // Blanks, and brackets, parentheses, angle brackets or quotes around the whole text, removed
    // until none are left.
    static QString unwrapModelId(const QString& text);
};

}  // namespace idealoom
