#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/models/mind_map.h"
#include "core/storage/ai_contribution_records.h"
#include "features/ai_chat/models/map_edit.h"
#include "document/commands/editor_command.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

class AppDatabase;

// What one reply's edits become on one sheet: the commands in the order they are to run (the
// node commands in edit order, then the reflows), one AI contribution row for every addition,
// and the nodes that received AI content, in the order first met.
struct MapEditApplyResult {
    std::vector<std::shared_ptr<EditorCommand>> commands;
    std::vector<AiContributionsCompanion> contributions;
    QStringList touchedIds;
};

// Turns a model's map edits into editor commands. Changes nothing by itself: the caller pushes the
// commands as one batch and inserts the rows.
class MapEditApplier {
public:
    // References resolve by full id, short id, loosely wrapped ids, and the ids and tempIds of
    // nodes an earlier addChild of the same list created. An edit whose node does not resolve uses
    // `fallbackNodeId` where it may (addChild, appendDetail, appendNote, setLink), else it is
    // dropped; a deleteNode of the sheet's root is always dropped.
    static MapEditApplyResult buildCommands(std::shared_ptr<AppDatabase> database, const MapEditList& edits,
                                            const MindMap& map, const NodeMetrics& metrics, const QString& modelName,
                                            const QString& sheetId,
                                            const std::optional<QString>& fallbackNodeId = std::nullopt);

    // Blanks, and brackets, parentheses, angle brackets or quotes around the whole text, removed
    // until none are left.
    static QString unwrapModelId(const QString& text);
};

}  // namespace idealoom
