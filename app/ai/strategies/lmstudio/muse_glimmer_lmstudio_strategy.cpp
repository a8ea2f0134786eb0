/*
 * Supplies the one shared instance, built on the first call to instance().
 */
#include "ai/strategies/lmstudio/muse_glimmer_lmstudio_strategy.h"

namespace idealoom {

const MuseGlimmerLmStudioStrategy& MuseGlimmerLmStudioStrategy::instance() {
    static const MuseGlimmerLmStudioStrategy strategy;
    return strategy;
}

}  // namespace idealoom
