/*
 * Gives the shared map edit dialog its prompt, batch label and height limit for extending one
 * node, with the sheet's nodes as context.
 */
#include "features/map_view/ai_sheets/node_extend_sheet.h"

#include <algorithm>
#include <cmath>

#include "ai/strategies/model_strategy.h"

namespace idealoom {

// The base is built first, so node.text() is read before the node is moved into node_.
NodeExtendSheet::NodeExtendSheet(platform::StateScope& scope, MindMapNode node, ModelList<MindMapNode> sheetNodes,
                                 MindMap map, QString sheetId, QWidget* parent)
    : MapEditSheet(scope, std::move(map), std::move(sheetId), QStringLiteral("Extend with AI"), node.text(), parent),
      node_(std::move(node)),
      sheetNodes_(std::move(sheetNodes)) {}

int NodeExtendSheet::maxHeightFor(QSize window) {
    // A window 800 high gives 600; 500 gives 375, raised to 480; 1200 gives 900, cut to 740.
    return int(std::clamp(std::floor(window.height() * 0.75), 480.0, 740.0));
}

QString NodeExtendSheet::buildSystemPrompt(const ModelStrategy& strategy) const {
    return strategy.buildNodeExtendSystemPrompt(NodeExtendContext{map(), node_, sheetNodes_});
}

QString NodeExtendSheet::batchLabelStart() const {
    return QStringLiteral("Extend \"%1\" with AI (").arg(node_.text());
}

}  // namespace idealoom
