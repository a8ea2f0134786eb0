/*
 * Supplies the one shared instance, built on the first call to instance().
 */
#include "ai/strategies/lmstudio/qwen36_lmstudio_strategy.h"

namespace idealoom {

const Qwen36LmStudioStrategy& Qwen36LmStudioStrategy::instance() {
    static const Qwen36LmStudioStrategy strategy;
    return strategy;
}

}  // namespace idealoom
