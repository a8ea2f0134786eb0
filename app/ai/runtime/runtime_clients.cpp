/*
 * Registers the runtime clients as lazily built shared state. One provider builds each concrete
 * client, a family keyed by provider id hands either out as the common base type, and a lookup
 * function reads that family for callers.
 */
#include "ai/runtime/runtime_clients.h"

#include "ai/runtime/lm_studio_client.h"
#include "ai/runtime/ollama_client.h"
#include "platform/state/state_scope.h"

namespace idealoom {

const platform::Provider<OllamaClientHolder> ollamaClientProvider{
    [] { return std::make_unique<OllamaClientHolder>(std::make_shared<OllamaClient>(localRuntimeHttpClient())); }};

const platform::Provider<LmStudioClientHolder> lmStudioClientProvider{[] {
    return std::make_unique<LmStudioClientHolder>(std::make_shared<LmStudioClient>(
        localRuntimeHttpClient(), LmStudioDownloader::forHost(), LmStudioUnloader::forHost(), LmStudioSocketUnloader(),
        LmStudioSocketLoader(), LmStudioDownloadProbe::forHost()));
}};

const platform::Provider<LocalRuntimeClientFamily> localRuntimeClientProvider{[](platform::StateScope& scope) {
    return std::make_unique<LocalRuntimeClientFamily>([&scope](const QString& providerId) {
        // Both branches are cast to the base pointer because the conditional operator needs one
        // common type. The holder shares the concrete provider's client, so "ollama" and an
        // unknown id reach the same object.
        const std::shared_ptr<LocalRuntimeClient> client =
            providerId == QLatin1String("lmstudio") ? std::shared_ptr<LocalRuntimeClient>(lmStudioClientProvider.in(scope).value())
                                                    : std::shared_ptr<LocalRuntimeClient>(ollamaClientProvider.in(scope).value());
        return std::make_unique<LocalRuntimeClientHolder>(client);
    });
}};

std::shared_ptr<LocalRuntimeClient> localRuntimeClientFor(platform::StateScope& read, const QString& providerId) {
    auto client = localRuntimeClientProvider.in(read).get(providerId).value();
    // A null client ends here as an exception, so callers can use the result unchecked.
    if (!client)
        throw std::logic_error("no runtime client for " + providerId.toStdString());
    return client;
}

}  // namespace idealoom
