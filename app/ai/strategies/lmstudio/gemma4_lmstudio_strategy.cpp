/*
 * Supplies the one shared instance, built on the first call to instance().
 */
#include "ai/strategies/lmstudio/gemma4_lmstudio_strategy.h"

namespace idealoom {

const Gemma4LmStudioStrategy& Gemma4LmStudioStrategy::instance() {
    static const Gemma4LmStudioStrategy strategy;
    return strategy;
}

}  // namespace idealoom
