/*
 * Picks the context fitter that matches the settings' provider id and keeps one current service
 * for the program. The holder builds a service when it is constructed, and rebuild() replaces it
 * when a watched provider changes. The services keep raw pointers and references to notifiers
 * taken from the scope, so those have to outlive every service built from them.
 */
#include "ai/requests/ai_service_provider.h"

#include "ai/requests/lm_studio_context_fitter.h"
#include "ai/requests/ollama_context_fitter.h"
#include "ai/runtime/context_limits.h"
#include "ai/runtime/last_loaded_model.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/session/model_activity.h"

namespace idealoom {

std::shared_ptr<const AiService> buildAiService(platform::StateScope& scope, const AiSettings& settings) {
    LastLoadedModelNotifier* lastLoaded = &lastLoadedModelProvider.in(scope);
    AiService::OnModelUsed onModelUsed = [lastLoaded](const AiSettings& used) { lastLoaded->record(used); };
    ContextLimitsNotifier& limits = contextLimitsProvider.in(scope);
    if (settings.providerId == QLatin1String("lmstudio")) {
        // The notifier goes to the fitter, which tracks its loads and unloads with it; the service
        // itself gets null in its place.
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
    // The LM Studio fitter holds the client it was built with, so a new client needs a new
    // service. Under another provider id the current service does not hold that client and stays
    // as it is.
    lmStudioWatch_ = lmStudioClientProvider.in(scope).watch(this, [this] {
        if (aiSettingsProvider.in(scope_).value().providerId == QLatin1String("lmstudio"))
            rebuild();
    });
}

void AiServiceHolder::rebuild() { set(buildAiService(scope_, aiSettingsProvider.in(scope_).value())); }

const platform::Provider<AiServiceHolder> aiServiceProvider{
    [](platform::StateScope& scope) { return std::make_unique<AiServiceHolder>(scope); }};

}  // namespace idealoom
