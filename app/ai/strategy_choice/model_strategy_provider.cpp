#include "ai/strategy_choice/model_strategy_provider.h"

#include <stdexcept>

#include "ai/strategy_choice/model_strategies.h"

namespace idealoom {

const ModelStrategy& strategyFor(StrategyName name) {
    const ModelStrategy* strategy = strategyByClassName(strategyClassName(name));
    // Every name of the table has its class; a gap here is a programming error, not a setting.
    if (!strategy)
        throw std::logic_error("no strategy class for " + strategyClassName(name).toStdString());
    return *strategy;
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
