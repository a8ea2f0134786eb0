/*
 * Supplies the one shared instance, built on the first call to instance().
 */
#include "ai/strategies/lmstudio/qwen25_lmstudio_strategy.h"

namespace idealoom {

const Qwen25LmStudioStrategy& Qwen25LmStudioStrategy::instance() {
    static const Qwen25LmStudioStrategy strategy;
    return strategy;
}

}  // namespace idealoom
