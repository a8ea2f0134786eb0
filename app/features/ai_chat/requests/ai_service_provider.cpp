/*
 * Builds the AiService that fits the chosen provider and replaces it when the settings or the LM
 * Studio client change. buildAiService picks the context fitter by providerId; AiServiceHolder
 * runs it for its first value and again through rebuild when a watch fires. The service is shared
 * and constant, so a caller that holds the old one keeps it alive after a replacement.
 */
#include "features/ai_chat/requests/ai_service_provider.h"

#include "features/ai_chat/session/model_activity.h"
#include "features/ai_chat/session/ai_settings_provider.h"
#include "features/ai_chat/requests/lm_studio_context_fitter.h"
#include "features/ai_chat/requests/ollama_context_fitter.h"
#include "features/ai_chat/runtime/context_limits.h"
#include "features/ai_chat/runtime/last_loaded_model.h"
#include "features/ai_chat/runtime/runtime_clients.h"

namespace idealoom {

std::shared_ptr<const AiService> buildAiService(platform::StateScope& scope, const AiSettings& settings) {
    LastLoadedModelNotifier* lastLoaded = &lastLoadedModelProvider.in(scope);
    // The callback keeps a bare pointer, so the notifier must outlive the services built here.
    AiService::OnModelUsed onModelUsed = [lastLoaded](const AiSettings& used) { lastLoaded->record(used); };
    ContextLimitsNotifier& limits = contextLimitsProvider.in(scope);
    if (settings.providerId == QLatin1String("lmstudio")) {
        // The model activity goes to the fitter here but to the service itself for "ollama"; other
        // providers get neither fitter nor activity.
        auto fitter = std::make_shared<LmStudioContextFitter>(lmStudioClientProvider.in(scope).value(),
                                                              &modelActivityProvider.in(scope), limits);
        return std::make_shared<const AiService>(std::move(onModelUsed), std::move(fitter), nullptr);
    }
    if (settings.providerId == QLatin1String("ollama")) {
        auto fitter = std::make_shared<OllamaContextFitter>(ollamaClientProvider.in(scope).value(),
                                                            QStringLiteral("ollama"), limits);
        return std::make_shared<const AiService>(std::move(onModelUsed), std::move(fitter),
                                                 &modelActivityProvider.in(scope));
    }
    return std::make_shared<const AiService>(std::move(onModelUsed), nullptr, nullptr);
}

AiServiceHolder::AiServiceHolder(platform::StateScope& scope)
    : StateHolder(buildAiService(scope, aiSettingsProvider.in(scope).value())), scope_(scope) {
    settingsWatch_ = aiSettingsProvider.in(scope).watch(this, [this] { rebuild(); });
    lmStudioWatch_ = lmStudioClientProvider.in(scope).watch(this, [this] {
        // The provider is read when the client changes, not when the watch is set, so nothing is
        // rebuilt while another provider is chosen.
        if (aiSettingsProvider.in(scope_).value().providerId == QLatin1String("lmstudio"))
            rebuild();
    });
}

void AiServiceHolder::rebuild() { set(buildAiService(scope_, aiSettingsProvider.in(scope_).value())); }

const platform::Provider<AiServiceHolder> aiServiceProvider{
    [](platform::StateScope& scope) { return std::make_unique<AiServiceHolder>(scope); }};

}  // namespace idealoom
