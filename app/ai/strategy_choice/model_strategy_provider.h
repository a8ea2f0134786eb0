#pragma once

#include "ai/models/ai_settings.h"
#include "ai/models/model_registry.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/strategies/model_strategy.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"
#include "platform/state/subscription.h"

namespace idealoom {

// The one shared strategy object that a strategy name of the curated table stands for.
const ModelStrategy& strategyFor(StrategyName name);

// The strategy of the settings' curated row (same provider and model id, exactly); the baseline
// DefaultStrategy for any other model. No other code looks at model names to decide how to prompt.
const ModelStrategy& strategyForSettings(const AiSettings& settings);

// The strategy in effect for the current AI settings, recomputed whenever they change. Never null.
class ModelStrategyHolder : public platform::StateHolder<const ModelStrategy*> {
    Q_OBJECT
public:
    explicit ModelStrategyHolder(platform::StateHolder<AiSettings>& settings);

private:
    platform::Subscription settingsWatch_;
};

inline const platform::Provider<ModelStrategyHolder> modelStrategyProvider{[](platform::StateScope& scope) {
    return std::make_unique<ModelStrategyHolder>(aiSettingsProvider.in(scope));
}};

}  // namespace idealoom
