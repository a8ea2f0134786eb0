#pragma once

#include "ai/strategies/default_strategy.h"

namespace idealoom {

// Qwen 3.6 thinks at length unless told not to in a chat, and leaves stray quotes between the
// objects of its edit list.
class Qwen36Strategy : public DefaultStrategy {
public:
    static const Qwen36Strategy& instance();

    QString name() const override { return QStringLiteral("Qwen36Strategy"); }
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override;
    nlohmann::ordered_json extraRequestFields(AiFeature feature) const override;
};

}  // namespace idealoom
