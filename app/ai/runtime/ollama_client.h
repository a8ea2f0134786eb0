#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

#include "ai/runtime/local_runtime_client.h"
#include "platform/net/http_client.h"

namespace idealoom {

// An HTTP client for a local runtime: a connect limit of 5 s and nothing else set.
platform::HttpClient localRuntimeHttpClient();

// The requests of the Ollama client, one per operation.
enum class OllamaOperation { isReachable, hasModel, installedSizes, loadedModels, residentModel, kvBytesPerToken, unloadModel, pullModel };

// Ollama through its native API (/api/tags, /api/ps, /api/show, /api/pull, /api/generate) under the
// base URL without "/v1". Plain HTTP to a host on the public internet is refused without a request.
class OllamaClient : public LocalRuntimeClient {
public:
    // A model in memory and what it takes.
    struct ResidentModel {
        std::optional<std::int64_t> contextLength;
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> sizeVram;

        bool operator==(const ResidentModel&) const = default;
    };

    explicit OllamaClient(platform::HttpClient http);

    QCoro::Task<bool> isReachable(QString baseUrl) override;
    QCoro::Task<bool> hasModel(QString baseUrl, QString model) override;
    QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString baseUrl) override;
    QCoro::Task<QStringList> loadedModels(QString baseUrl) override;
    QCoro::Task<bool> unloadModel(QString baseUrl, QString model) override;
    // Newline-delimited progress from /api/pull. A transport failure ends the stream with an
    // HttpFailure whose message reads "POST <url> failed: …"; Ollama's own error is an item.
    QCoro::AsyncGenerator<PullProgress> pullModel(QString baseUrl, QString model, platform::CancelToken cancel) override;
    DownloadProbeSupport probeSupportFor(const QString& baseUrl) override;
    QCoro::Task<std::vector<RuntimeDownloadSnapshot>> probeActiveDownloads(QString baseUrl) override;

    // The model's entry in /api/ps, none when it is not in memory.
    QCoro::Task<std::optional<ResidentModel>> residentModel(QString baseUrl, QString model);
    // The key-value cache bytes one token of context costs, from /api/show's architecture numbers.
    QCoro::Task<std::optional<std::int64_t>> kvBytesPerToken(QString baseUrl, QString model);
    // The longest context the model takes ("<architecture>.context_length" of /api/show), none
    // when Ollama does not say; asked once per endpoint and model in a run.
    QCoro::Task<std::optional<std::int64_t>> maxContextLength(QString baseUrl, QString model);

    // The request an operation sends: its path under the native root, its JSON body, its time
    // limits (the client adds its connect limit of 5 s) and, for a reply read whole, its size bound.
    static platform::HttpRequest requestFor(OllamaOperation operation, const QString& baseUrl, const QString& model = {});

private:
    static platform::HttpRequest unboundedRequestFor(OllamaOperation operation, const QString& baseUrl,
                                                     const QString& model);
    QCoro::Task<QJsonObject> getJson(OllamaOperation operation, QString baseUrl);

    platform::HttpClient http_;
    std::map<QString, std::int64_t> maxContextLengths_;  // native root and model -> what /api/show said
};

}  // namespace idealoom
