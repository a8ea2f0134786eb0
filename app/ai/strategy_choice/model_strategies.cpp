#include "ai/strategy_choice/model_strategies.h"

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
    static const QList<const ModelStrategy*> strategies{
        &DefaultStrategy::instance(),
        &Gemma4Strategy::instance(),
        &MistralStrategy::instance(),
        &Qwen25Strategy::instance(),
        &Qwen36Strategy::instance(),
        &MuseGlimmerStrategy::instance(),
        &Gemma4LmStudioStrategy::instance(),
        &MistralLmStudioStrategy::instance(),
        &Qwen25LmStudioStrategy::instance(),
        &Qwen36LmStudioStrategy::instance(),
        &MuseGlimmerLmStudioStrategy::instance(),
        &BonsaiLmStudioStrategy::instance(),
    };
    return strategies;
}

const ModelStrategy* strategyByClassName(const QString& className) {
    for (const ModelStrategy* strategy : allModelStrategies()) {
        if (strategy->name() == className)
            return strategy;
    }
    return nullptr;
}

}  // namespace idealoom
