#pragma once

#include "ai/strategies/model_strategy.h"

namespace idealoom {

// The baseline: every model outside the curated table, and the base of every family strategy.
class DefaultStrategy : public ModelStrategy {
public:
    static const DefaultStrategy& instance();

    QString name() const override { return QStringLiteral("DefaultStrategy"); }
    QString buildChatSystemPrompt(const ChatPromptContext& context) const override;
    QString buildNodeExtendSystemPrompt(const NodeExtendContext& context) const override;
    QString buildMapExtendSystemPrompt(const MapExtendContext& context) const override;
    // The baseline reading: reasoning removed, then the baseline parse.
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override;
    QString postProcessResearch(const QString& reply) const override;

    // The map outline: every sheet as a list of short ids and texts indented one space per level,
    // each line ending with a line feed; collapsed subtrees are left out.
    static QString serializeMap(const MindMap& map);

protected:
    // The readings that the family strategies build on.
    static std::optional<MapEditList> baselineReading(const QString& text);
    static std::optional<MapEditList> baselineElseTolerant(const QString& text);
};

}  // namespace idealoom
