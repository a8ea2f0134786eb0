#pragma once

#include "ai/strategies/default_strategy.h"

namespace idealoom {

// Mistral leaves out commas, comments its JSON and nests under nodes it adds without naming them:
// its prompts promise that addChild entries are numbered "t1", "t2"…, and its reading numbers them.
class MistralStrategy : public DefaultStrategy {
public:
    static const MistralStrategy& instance();

    QString name() const override { return QStringLiteral("MistralStrategy"); }
    QString buildNodeExtendSystemPrompt(const NodeExtendContext& context) const override;
    QString buildMapExtendSystemPrompt(const MapExtendContext& context) const override;
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override;
};

}  // namespace idealoom
