/*
 * Gives out one shared, constant strategy, built on the first call.
 */
#include "features/ai_chat/models/strategies/lmstudio/mistral_lmstudio_strategy.h"

namespace idealoom {

const MistralLmStudioStrategy& MistralLmStudioStrategy::instance() {
    static const MistralLmStudioStrategy strategy;
    return strategy;
}

}  // namespace idealoom
