#pragma once

#include <memory>

#include "ai/models/ai_settings.h"
#include "ai/requests/ai_service.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"
#include "platform/state/subscription.h"

namespace idealoom {

// The service for the settings' provider: LM Studio's fitter with the activity notifier, Ollama's
// fitter and the offloaded notice, no fitter for any other provider. Every service records the
// model it is about to use as the last loaded one.
std::shared_ptr<const AiService> buildAiService(platform::StateScope& scope, const AiSettings& settings);

// The current request service, built anew whenever the AI settings (or, for LM Studio, its
// client) change. A stream keeps the service it started on.
class AiServiceHolder : public platform::StateHolder<std::shared_ptr<const AiService>> {
    Q_OBJECT
public:
    explicit AiServiceHolder(platform::StateScope& scope);

private:
    void rebuild();

    platform::StateScope& scope_;
    platform::Subscription settingsWatch_;
    platform::Subscription lmStudioWatch_;
};

extern const platform::Provider<AiServiceHolder> aiServiceProvider;

}  // namespace idealoom
