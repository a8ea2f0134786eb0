#pragma once

#include "ai/strategies/default_strategy.h"

namespace idealoom {

// Muse Glimmer writes long answers: its map edits and research keep more room for the reply.
class MuseGlimmerStrategy : public DefaultStrategy {
public:
    static const MuseGlimmerStrategy& instance();

    QString name() const override { return QStringLiteral("MuseGlimmerStrategy"); }
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override;
    int outputTokenReserve(AiFeature feature) const override;
};

}  // namespace idealoom
