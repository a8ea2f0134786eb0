#pragma once

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "features/map_view/ai_sheets/map_edit_sheet.h"

namespace idealoom {

// "Extend with AI" of one node: new children, a detail and a note for it, and whatever other
// edits the model proposes; an added child, detail, note or link whose target names no node of
// the sheet lands on this node.
class NodeExtendSheet final : public MapEditSheet {
    Q_OBJECT
public:
    NodeExtendSheet(platform::StateScope& scope, MindMapNode node, ModelList<MindMapNode> sheetNodes, MindMap map,
                    QString sheetId, QWidget* parent = nullptr);

    static inline const QString userPromptText = QStringLiteral(
        "Expand this node with comprehensive knowledge. Add child nodes for key subtopics, provide a concise factual "
        "definition as the node detail, and include a research note with key facts, context, and relevant insights.");

    // The window height times 0.75, held between 480 and 740, whatever the window leaves.
    static int maxHeightFor(QSize window);

protected:
    QString buildSystemPrompt(const ModelStrategy& strategy) const override;
    QString userPrompt() const override { return userPromptText; }
    AiFeature feature() const override { return AiFeature::nodeExtend; }
    std::optional<QString> fallbackNodeId() const override { return node_.id(); }
    QString batchLabelStart() const override;
    int collapsedMaxHeight(QSize window) const override { return maxHeightFor(window); }

private:
    MindMapNode node_;
    ModelList<MindMapNode> sheetNodes_;
};

}  // namespace idealoom
