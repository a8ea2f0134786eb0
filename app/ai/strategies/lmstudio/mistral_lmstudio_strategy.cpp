/*
 * Supplies the one shared instance, built on the first call to instance().
 */
#include "ai/strategies/lmstudio/mistral_lmstudio_strategy.h"

namespace idealoom {

const MistralLmStudioStrategy& MistralLmStudioStrategy::instance() {
    static const MistralLmStudioStrategy strategy;
    return strategy;
}

}  // namespace idealoom
