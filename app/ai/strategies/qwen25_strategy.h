#pragma once

#include "ai/strategies/default_strategy.h"

namespace idealoom {

// Qwen 2.5 writes ids in objects of their own, decorates action names and gives a new node a
// nodeId instead of a tempId: its prompts insist on tempIds, and its reading repairs the rest.
class Qwen25Strategy : public DefaultStrategy {
public:
    static const Qwen25Strategy& instance();

    QString name() const override { return QStringLiteral("Qwen25Strategy"); }
    QString buildNodeExtendSystemPrompt(const NodeExtendContext& context) const override;
    QString buildMapExtendSystemPrompt(const MapExtendContext& context) const override;
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override;
};

}  // namespace idealoom
