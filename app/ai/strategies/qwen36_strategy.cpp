/*
 * Drops stray quotes from a reply before baselineElseTolerant reads it, and asks for no reasoning
 * effort in chat requests only.
 */
#include "ai/strategies/qwen36_strategy.h"

#include <nlohmann/json.hpp>

#include "ai/models/json_repair.h"

namespace idealoom {

const Qwen36Strategy& Qwen36Strategy::instance() {
    static const Qwen36Strategy strategy;
    return strategy;
}

std::optional<MapEditList> Qwen36Strategy::parseMapEdits(const QString& reply) const {
    return baselineElseTolerant(MapEditJson::dropStrayQuotes(reply));
}

nlohmann::ordered_json Qwen36Strategy::extraRequestFields(AiFeature feature) const {
    // Made an object explicitly, because a default-constructed json value is null, not an empty
    // object.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    if (feature == AiFeature::chat)
        fields["reasoning_effort"] = "none";
    return fields;
}

}  // namespace idealoom
