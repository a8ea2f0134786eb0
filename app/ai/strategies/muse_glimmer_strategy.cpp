/*
 * Parses replies through baselineElseTolerant without repairing the text first, and reserves 8192
 * reply tokens for every feature except chat, which keeps 2048.
 */
#include "ai/strategies/muse_glimmer_strategy.h"

namespace idealoom {

const MuseGlimmerStrategy& MuseGlimmerStrategy::instance() {
    static const MuseGlimmerStrategy strategy;
    return strategy;
}

std::optional<MapEditList> MuseGlimmerStrategy::parseMapEdits(const QString& reply) const {
    return baselineElseTolerant(reply);
}

int MuseGlimmerStrategy::outputTokenReserve(AiFeature feature) const {
    return feature == AiFeature::chat ? 2048 : 8192;
}

}  // namespace idealoom
