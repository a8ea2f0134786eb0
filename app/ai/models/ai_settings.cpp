/*
 * Builds the starting connection settings, tells whether a set is complete enough to use, and
 * derives changed copies without touching the original. The completeness check rests on the key
 * rule, which reads the settings' own flag for a custom provider and the provider table otherwise.
 */
#include "ai/models/ai_settings.h"

#include "ai/models/known_providers.h"

namespace idealoom {

AiSettings AiSettings::initial() {
    AiSettings settings;
    settings.baseUrl = providerById(QStringLiteral("openai")).defaultBaseUrl;
    settings.model = QStringLiteral("gpt-4o");
    settings.useMapContext = true;
    settings.loaded = false;
    settings.providerId = QStringLiteral("openai");
    settings.customRequiresApiKey = false;
    settings.embeddingModel = QStringLiteral("local-hash-384");
    return settings;
}

bool AiSettings::requiresApiKey() const {
    if (providerId == QLatin1String("custom"))
        return customRequiresApiKey;
    // An unknown id gets the Custom row, whose own flag is false.
    return providerById(providerId).requiresApiKey;
}

bool AiSettings::isConfigured() const {
    if (baseUrl.trimmed().isEmpty() || model.trimmed().isEmpty())
        return false;
    // A key of blanks counts as none: "openai" with "  " is not configured, while "ollama" with an
    // empty key is, given a base URL and model.
    return !requiresApiKey() || !apiKey.trimmed().isEmpty();
}

AiSettings AiSettings::copyWith(const Changes& changes) const {
    AiSettings next = *this;
    if (changes.baseUrl)
        next.baseUrl = *changes.baseUrl;
    // A set but empty value still replaces: an empty string clears the key, an unset one keeps it.
    if (changes.apiKey)
        next.apiKey = *changes.apiKey;
    if (changes.model)
        next.model = *changes.model;
    if (changes.loaded)
        next.loaded = *changes.loaded;
    if (changes.providerId)
        next.providerId = *changes.providerId;
    if (changes.customRequiresApiKey)
        next.customRequiresApiKey = *changes.customRequiresApiKey;
    // Replaced whole, not merged, so the caller passes the other providers' entries along too.
    if (changes.baseUrlByProvider)
        next.baseUrlByProvider = *changes.baseUrlByProvider;
    return next;
}

QString StaleLoadedModel::toString() const {
    return QStringLiteral("StaleLoadedModel(%1, %2, %3)").arg(providerId, model, baseUrl);
}

}  // namespace idealoom
