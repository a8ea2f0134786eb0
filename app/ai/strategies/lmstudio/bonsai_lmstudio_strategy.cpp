/*
 * Parses each reply twice through Qwen36Strategy, once untouched and once after quoteBareKeys, and
 * keeps the longer list.
 */
#include "ai/strategies/lmstudio/bonsai_lmstudio_strategy.h"

#include "ai/models/json_repair.h"

namespace idealoom {

const BonsaiLmStudioStrategy& BonsaiLmStudioStrategy::instance() {
    static const BonsaiLmStudioStrategy strategy;
    return strategy;
}

std::optional<MapEditList> BonsaiLmStudioStrategy::parseMapEdits(const QString& reply) const {
    std::optional<MapEditList> asWritten = Qwen36Strategy::parseMapEdits(reply);
    std::optional<MapEditList> keysQuoted = Qwen36Strategy::parseMapEdits(MapEditJson::quoteBareKeys(reply));
    // The reply as written wins a tie.
    if (keysQuoted && (!asWritten || keysQuoted->size() > asWritten->size()))
        return keysQuoted;
    // Covers equal counts, a shorter quoted reading and a failed one; when both fail, the result
    // is none.
    return asWritten;
}

}  // namespace idealoom
