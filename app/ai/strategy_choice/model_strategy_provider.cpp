#include "ai/strategy_choice/model_strategy_provider.h"

#include "ai/strategy_choice/model_strategies.h"

namespace idealoom {

const ModelStrategy& strategyFor(StrategyName name) {
    // Both lists are made from one list of families, in its order.
    return *allModelStrategies().at(static_cast<qsizetype>(name));
}

const ModelStrategy& strategyForSettings(const AiSettings& settings) {
    return strategyFor(strategyNameForSettings(settings));
}

ModelStrategyHolder::ModelStrategyHolder(platform::StateHolder<AiSettings>& settings)
    : StateHolder(&strategyForSettings(settings.value())) {
    settingsWatch_ = settings.watch(this, [this](const AiSettings& next) {
        const ModelStrategy* strategy = &strategyForSettings(next);
        // Settings change far more often than the family does (a typed base URL, a key).
        if (strategy != value())
            set(strategy);
    });
}

}  // namespace idealoom
