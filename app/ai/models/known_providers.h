#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace idealoom {

// One provider the program knows by id. Only the local runtimes can be chosen; the other rows
// name settings that loading switches away from.
struct KnownAiProvider {
    QString id;
    QString name;
    QString defaultBaseUrl;
    bool requiresApiKey = false;
    char16_t icon = 0;  // Material Icons code point
};

// How far away a base URL's host is.
enum class EndpointReach { loopback, privateNetwork, publicInternet };

// The rows in table order: Ollama, LM Studio, OpenAI, Custom.
const QList<KnownAiProvider>& knownAiProviders();

// The first row with this id; the Custom row for any other id.
const KnownAiProvider& providerById(const QString& id);
// The choices of the provider picker: the local runtimes, in table order.
QList<KnownAiProvider> selectableProviders();
// The row whose default base URL equals the trimmed url (case ignored); Custom when none does.
const KnownAiProvider& providerFromUrl(const QString& url);
bool isLocalRuntimeProvider(const QString& providerId);
// LM Studio downloads run through its tool on this machine, so only a local LM Studio can.
bool runtimeSupportsLocalDownload(const QString& providerId, const QString& baseUrl);
// Loose on purpose: "localhost", "127.0.0.1" or "::1" anywhere in the text.
bool isLocalUrl(const QString& url);

EndpointReach classifyEndpointReach(const QString& url);
// False only for plain HTTP (or no scheme) to a host on the public internet, so that map content
// never crosses the internet unencrypted.
bool isCleartextAllowed(const QString& url);
// Whether a request to this base URL may carry the API key in its Authorization header: never
// where plain HTTP to it is refused, so the key does not cross the internet in the clear either
// (model listings, which are sent before any refusal, included).
bool mayCarryApiKey(const QString& url);

// The explicit port of the provider's default base URL: 11434 for Ollama, 1234 for LM Studio.
std::optional<int> defaultPortFor(const QString& providerId);
// True when the port is the default port of the other local runtime.
bool portBelongsToOtherRuntime(int port, const QString& providerId);

}  // namespace idealoom
