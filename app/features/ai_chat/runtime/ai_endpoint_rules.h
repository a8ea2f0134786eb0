#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

namespace idealoom {

// The few rules of the AI settings' provider, endpoint and curated-model tables that the runtime
// clients apply. They stand here until those tables exist, which then answer instead.
namespace ai_rules {

enum class EndpointReach { loopback, privateNetwork, publicInternet };

EndpointReach classifyEndpointReach(const QString& url);
// False only for plain HTTP (or no scheme) to a host on the public internet.
bool isCleartextAllowed(const QString& url);
// The URL, trimmed and lower-cased, names this machine ("localhost", "127.0.0.1", "::1").
bool isLocalUrl(const QString& url);
bool isLocalRuntimeProvider(const QString& providerId);
// The known provider ids in table order: "ollama", "lmstudio", "openai", "custom".
QStringList knownProviderIds();
// How long LM Studio may take to load the model: the curated row's load time, else 240 s.
std::chrono::seconds lmStudioLoadTimeoutFor(const QString& modelId);
// The key LM Studio's command-line download takes for the model (its curated pull key, which is
// the model id in every row).
QString lmsDownloadKeyFor(const QString& modelId);

}  // namespace ai_rules

}  // namespace idealoom
