#pragma once

#include "features/map_view/ai_sheets/map_edit_sheet.h"

namespace idealoom {

// "Extend map with AI": asks the model to extend the whole map and applies its edits to the
// sheet on screen, as one reviewed batch.
class MapExtendSheet final : public MapEditSheet {
    Q_OBJECT
public:
    MapExtendSheet(platform::StateScope& scope, MindMap map, QString sheetId, QWidget* parent = nullptr);

    static inline const QString userPromptText = QStringLiteral(
        "Expand this mind map with comprehensive knowledge. Add child nodes for key subtopics under relevant parent "
        "nodes, provide concise factual definitions as node details, and include research notes with key facts, "
        "context, and relevant insights.");

protected:
    QString buildSystemPrompt(const ModelStrategy& strategy) const override;
    QString userPrompt() const override { return userPromptText; }
    AiFeature feature() const override { return AiFeature::mapExtend; }
    QString batchLabelStart() const override;
    int collapsedMaxHeight(QSize window) const override;
};

}  // namespace idealoom
