/*
 * Gives the shared map edit dialog its whole-map prompt, batch label and height limit; the base
 * class runs the request and applies the edits.
 */
#include "features/map_view/ai_sheets/map_extend_sheet.h"

#include "ai/strategies/model_strategy.h"
#include "widgets/dialog_expansion.h"

namespace idealoom {

// The map is copied into the base, not moved, because map.title() is read in the same call, where
// argument order is unspecified.
MapExtendSheet::MapExtendSheet(platform::StateScope& scope, MindMap map, QString sheetId, QWidget* parent)
    : MapEditSheet(scope, map, std::move(sheetId), QStringLiteral("Extend map with AI"), map.title(), parent) {}

QString MapExtendSheet::buildSystemPrompt(const ModelStrategy& strategy) const {
    return strategy.buildMapExtendSystemPrompt(MapExtendContext{map()});
}

QString MapExtendSheet::batchLabelStart() const {
    return QStringLiteral("Extend map \"%1\" with AI (").arg(map().title());
}

int MapExtendSheet::collapsedMaxHeight(QSize window) const {
    return int(collapsedDialogMaxHeight(window, {.fraction = 0.75, .max = 740, .preferredMin = 480}));
}

}  // namespace idealoom
