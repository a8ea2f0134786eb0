/*
 * Builds the list of shared strategy instances from the IDEALOOM_STRATEGY_FAMILIES macro and looks
 * strategies up in it by class name. The list is made once, on first use, and points to static
 * objects that callers must not delete.
 */
#include "ai/strategy_choice/model_strategies.h"

#include "ai/models/model_registry.h"
#include "ai/strategies/default_strategy.h"
#include "ai/strategies/gemma4_strategy.h"
#include "ai/strategies/lmstudio/bonsai_lmstudio_strategy.h"
#include "ai/strategies/lmstudio/gemma4_lmstudio_strategy.h"
#include "ai/strategies/lmstudio/mistral_lmstudio_strategy.h"
#include "ai/strategies/lmstudio/muse_glimmer_lmstudio_strategy.h"
#include "ai/strategies/lmstudio/qwen25_lmstudio_strategy.h"
#include "ai/strategies/lmstudio/qwen36_lmstudio_strategy.h"
#include "ai/strategies/mistral_strategy.h"
#include "ai/strategies/muse_glimmer_strategy.h"
#include "ai/strategies/qwen25_strategy.h"
#include "ai/strategies/qwen36_strategy.h"

namespace idealoom {

const QList<const ModelStrategy*>& allModelStrategies() {
    // The macro's order becomes the list's order, which strategyFor relies on when it uses a
    // StrategyName as an index.
    static const QList<const ModelStrategy*> strategies{
#define IDEALOOM_STRATEGY_INSTANCE(value, Class) &Class::instance(),
        IDEALOOM_STRATEGY_FAMILIES(IDEALOOM_STRATEGY_INSTANCE)
#undef IDEALOOM_STRATEGY_INSTANCE
    };
    return strategies;
}

const ModelStrategy* strategyByClassName(const QString& className) {
    // Compares names exactly, including case, so "defaultstrategy" finds nothing and gives null.
    for (const ModelStrategy* strategy : allModelStrategies()) {
        if (strategy->name() == className)
            return strategy;
    }
    return nullptr;
}

}  // namespace idealoom
