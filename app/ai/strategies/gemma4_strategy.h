#pragma once

#include "ai/strategies/default_strategy.h"

namespace idealoom {

// Gemma follows strict, repeated format rules best: prompts that ask for JSON only, and a reading
// that also accepts its own envelope and its habit of another schema.
class Gemma4Strategy : public DefaultStrategy {
public:
    static const Gemma4Strategy& instance();

    QString name() const override { return QStringLiteral("Gemma4Strategy"); }
    QString buildNodeExtendSystemPrompt(const NodeExtendContext& context) const override;
    QString buildMapExtendSystemPrompt(const MapExtendContext& context) const override;
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override;
};

}  // namespace idealoom
