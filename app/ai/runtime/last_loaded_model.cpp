/*
 * Remembers the local model named by the latest request and tells whether new settings have moved
 * away from it.
 */
#include "ai/runtime/last_loaded_model.h"

#include "ai/models/known_providers.h"
#include "ai/runtime/local_runtime_client.h"

namespace idealoom {

void LastLoadedModelNotifier::record(const AiSettings& settings) {
    // Counted before the check, so a request to a remote provider counts too.
    ++uses_;
    const QString model = settings.model.trimmed();
    const QString baseUrl = settings.baseUrl.trimmed();
    if (!isLocalRuntimeProvider(settings.providerId) || model.isEmpty() || baseUrl.isEmpty()) {
        set(std::nullopt);
        return;
    }
    set(StaleLoadedModel{settings.providerId, baseUrl, model});
}

std::optional<StaleLoadedModel> loadedModelUnusedBy(const std::optional<StaleLoadedModel>& last,
                                                    const AiSettings& settings) {
    if (!last)
        return std::nullopt;
    // record has already trimmed the remembered values, so only the settings' side is trimmed
    // here.
    const bool sameEndpoint =
        stripV1Suffix(last->baseUrl).toLower() == stripV1Suffix(settings.baseUrl.trimmed()).toLower();
    if (last->providerId != settings.providerId || last->model != settings.model.trimmed() || !sameEndpoint)
        return last;
    return std::nullopt;
}

}  // namespace idealoom
